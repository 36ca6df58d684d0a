// The report for scripts: JSON lines.
#include "Report.h"

#include <iomanip>
#include <sstream>

namespace TarnCli {

namespace {

// The length of the valid UTF-8 sequence starting at text[at], or 0 when there is none.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  // The lambda reads each byte as unsigned, so comparisons with 0x80 and above hold whether plain
  // char is signed or not.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned min, max;  // the range of the second byte, which rules out overlong forms,
                      // surrogates and code points past U+10FFFF
  if (lead < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 fall to the final else, because they could only start overlong
  // two-byte forms of code points below 0x80; 0xC3 0xA9, for example, gives length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, max = 0xBF;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 the second byte must be at least 0xA0, or the form is overlong; after 0xED it
    // stops at 0x9F, which keeps out the surrogates U+D800 to U+DFFF.
    min = lead == 0xE0 ? 0xA0 : 0x80;
    max = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After 0xF0 the second byte must be at least 0x90, or the form is overlong; after 0xF4 it
    // stops at 0x8F, so nothing past U+10FFFF passes.
    min = lead == 0xF0 ? 0x90 : 0x80;
    max = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so JsonString replaces its bytes one by
  // one.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < min || byte(at + 1) > max) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

std::string Number(std::optional<std::uint64_t> value) {
  return value ? std::to_string(*value) : "null";
}

std::string Seconds(double seconds) {
  std::ostringstream text;
  // The classic locale keeps the decimal point a dot under any user locale, so 1.5 is written
  // "1.500".
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(3) << seconds;
  return text.str();
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8Length(text, at);
    // Only the one bad byte is replaced before scanning resumes, so "a\xFFb" becomes "a", U+FFFD,
    // "b".
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD
      ++at;
      continue;
    }
    // These single-byte tests can only match when length is 1, since a multi-byte sequence's lead
    // byte is at least 0xC2.
    if (c == '"' || c == '\\') {
      json += '\\';
      json += char(c);
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static const char digits[] = "0123456789abcdef";
      json += "\\u00";
      json += digits[c >> 4];
      json += digits[c & 15];
    } else {
      json.append(text, at, length);
    }
    at += length;
  }
  return json + "\"";
}

std::string RecordLine(const ReportRecord& record) {
  std::string line = "{\"input\":" + JsonString(record.input) +
                     ",\"output\":" + (record.output ? JsonString(*record.output) : "null") +
                     ",\"status\":" + JsonString(record.status);
  // The message key appears only on failed records, so readers must not expect it on the others.
  if (record.status == "failed") line += ",\"message\":" + JsonString(record.message);
  line += ",\"bytes_in\":" + Number(record.bytesIn) + ",\"bytes_out\":" + Number(record.bytesOut) +
          ",\"seconds\":" + Seconds(record.seconds) + "}\n";
  return line;
}

std::string SummaryLine(const ReportSummary& summary) {
  return "{\"summary\":true,\"written\":" + std::to_string(summary.written) +
         ",\"skipped\":" + std::to_string(summary.skipped) +
         ",\"failed\":" + std::to_string(summary.failed) +
         ",\"not_done\":" + std::to_string(summary.notDone) +
         ",\"interrupted\":" + (summary.interrupted ? "true" : "false") +
         ",\"seconds\":" + Seconds(summary.seconds) + "}\n";
}

}  // namespace TarnCli
