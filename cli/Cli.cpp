// tarnutil-cli: option parsing, the runs over one or many inputs, and the progress bar.
#include "Cli.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Bitmap.h"
#include "FileAccess.h"
#include "ImageFile.h"
#include "NumberText.h"
#include "NumericRules.h"
#include "OptionTable.h"
#include "Parallel.h"
#include "Pipeline.h"
#include "Report.h"
#include "StandardStreams.h"
#include "Version.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#define TARN_ISATTY _isatty
#else
#include <unistd.h>
#define TARN_ISATTY isatty
#endif

namespace TarnCli {

using TarnUtils::Extended;

namespace {

const char* const kUsage = R"(Usage:
  tarnutil-cli [options] INPUT OUTPUT
  tarnutil-cli [options] --out-dir DIR INPUT...
  tarnutil-cli [options] --out-dir DIR --recursive FOLDER...
  tarnutil-cli [options] --out-dir DIR --files-from LIST

Scales, rotates and shifts images with area-exact resampling: every output pixel is the
area-weighted average of the source pixels under it, and what no source pixel covers takes
the background colour. The stages run in this order, each skipped when it would change
nothing: scale, rotate, shift.

Files: BMP (any kind), PNG, JPEG, TIFF, WebP, AVIF and HEIC are read, chosen by their
content, and kept whole: grey stays grey, 16-bit samples stay 16-bit (10- and 12-bit AVIF
and HEIC become 16-bit), alpha stays alpha (palettes are expanded); of an animated WebP the
first frame is read, with a note. A JPEG, PNG or WebP photo is turned upright as its
EXIF orientation says, a TIFF file as its orientation tag says, an AVIF or HEIC photo as
the file says; colours are never converted (the colour profile is kept: see --strip). The
result is written in the format its name's extension names (.bmp, .png, .tif/.tiff,
.jpg/.jpeg, .webp, .avif), unless --format says otherwise, keeping what that format holds
(HEIC is not written):

  format  grey  grey+alpha  RGB  RGBA  16-bit  what it cannot hold
  PNG     yes   yes         yes  yes   yes     -
  TIFF    yes   yes         yes  yes   yes     -
  JPEG    yes   no          yes  no    no      alpha laid over the background colour,
                                               16 bits rounded to 8 (quality 92 by default)
  WebP    no    no          yes  yes   no      grey expanded, 16 bits rounded to 8
  AVIF    no    no          yes  yes   no      grey expanded, 16 bits rounded to 8
  BMP     no    no          yes  no    no      24-bit: grey expanded, alpha laid over the
                                               background colour, 16 bits rounded to 8

A note on stderr says when a result lost alpha or depth that way.

Transparency: an input with alpha keeps it, and what no source covers is transparent
(--background none). An input without alpha gets a black background. --background R,G,B
makes the background opaque: transparent parts are laid over it (each pixel's colour and
alpha averaged first, then laid over, rounded once) and the result has no alpha;
--background none or R,G,B,A with A below 255 gives any input an alpha channel, so that
the edges of a turned picture are exactly as transparent as they are uncovered.

Pipes: an INPUT of - reads the image from standard input (its format by its content, as for
files), and an OUTPUT of - writes it to standard output, in the format --format names or
else the format of the input; standard output then carries only the image, every message
goes to stderr, and a write that could not be completed (a closed pipe) fails with status 1.
With --out-dir, no input may be -.

Options:
  --scale SX,SY       scale factors for width and height (positive numbers);
  --scale S           one factor for both. Example: --scale 0.5  or  --scale 2,1.5
  --angle DEG         rotate by DEG degrees clockwise as seen on screen; a negative angle
                      turns counter-clockwise. Example: --angle 30  or  --angle -90
  --ccw               turn the direction round: --angle 30 --ccw turns 30 degrees
                      counter-clockwise
  --centre X,Y        centre of rotation in pixels of the image that reaches the rotation
                      (the scaled image when --scale is given), origin at its top-left
                      corner, x to the right and y down; whole numbers lie on pixel
                      corners. Default: the middle, W/2,H/2. Example: --centre 100,50.5
                      (--center is the same)
  --shift DX,DY       move the picture DX pixels right and DY down (negative: left, up);
  --shift DX          fractions mix neighbouring pixels by area; the size stays.
                      Example: --shift 0.5,-2.25  or  --shift 3
  --background R,G,B  colour of what no source pixel covers, each 0..255, opaque: alpha is
                      laid over it and the result has none (default: none for an input
                      with alpha, else 0,0,0). Example: --background 255,255,255
  --background R,G,B,A  the same with opacity A (0..255): below 255 the result keeps alpha
  --background none   what no source pixel covers is transparent; the result has alpha
  --depth 8           write 8-bit samples even where the format holds 16 (16-bit results
                      are rounded to 8); --depth 16, the default, keeps what the image has
  --format F          write F: bmp, png, tiff, jpeg, webp or avif, whatever the output name
                      says; with --out-dir the results take F's extension (a.png becomes
                      a.jpg)
  --quality Q         quality from 1 (smallest) to 100 (best); default 92. JPEG: libjpeg's
                      quality. WebP: libwebp's lossy quality; 100 is lossless. AVIF: the
                      AV1 encoder's quality, its quantiser ((100 - Q) * 63 + 50) / 100
                      (63 the coarsest, 0 the finest); 100 is lossless. Chroma is never
                      subsampled
  --lossless          write WebP and AVIF losslessly whatever --quality says
  --strip             drop the input's EXIF, XMP and resolution from the result, keeping
                      only its colour profile, which the pixels need to be shown right
  --strip all         drop the colour profile too. Without --strip the result keeps
                      what its format holds of these (EXIF with orientation 1, the new
                      size and no thumbnail; the profile byte for byte):
                        PNG   profile, EXIF, XMP, resolution
                        JPEG  profile, EXIF, XMP, resolution
                        TIFF  profile, EXIF, XMP, resolution
                        BMP   profile, resolution
                        WebP  profile, EXIF, XMP
                        AVIF  profile, EXIF, XMP
                      A piece that cannot be read safely is dropped with a warning.
  --out-dir DIR       write each result into DIR (a folder that exists) under its input's
                      file name; several inputs may then be given, and a failure does
                      not stop the others. Two inputs that would write the same output
                      are refused before any work (status 2). At the end one line on
                      stderr counts the files written, skipped and failed, and the
                      seconds taken
  --recursive, -r     inputs may be folders: every image file under them (.bmp, .png,
                      .tif, .tiff, .jpg, .jpeg, .webp, .avif, .heic, .heif, any case) is
                      processed
                      and written under DIR at its path relative to that folder
                      (folders are made as needed; linked folders are not followed)
  --files-from FILE   read more inputs from FILE, one path per line ("-": standard
                      input); with --null (-0) the paths are separated by NUL bytes
                      instead, as find -print0 writes them. A relative path in the list
                      keeps its folders under DIR (photos/a/x.jpg goes to
                      DIR/photos/a/x.jpg); an absolute one takes only its file name
  --base BASE         absolute paths in the --files-from list keep their folders below
                      BASE under DIR (with --base /data, /data/a/x.jpg goes to
                      DIR/a/x.jpg); a listed path outside BASE is a usage error
  --skip-existing     leave an output that already exists as it is and count it as
                      skipped: a stopped run, started again with the same command,
                      does only what is missing (outputs are complete or absent)
  --jobs N, -j N      process N files at once (default: one per core, at most one per
                      file; each file's operations then share the cores among the
                      jobs: cores / jobs threads each, at least one)
  --threads N         number of threads for each file's operations (default: all
                      cores, or cores / jobs with several jobs)
  --time              print the calculation time in seconds
  --report FILE       write one JSON object per input to FILE ("-": stderr) as it
                      finishes, and a summary object at the end (see the README)
  --completion bash   print the bash completion script (installed with the program; or:
                      source <(tarnutil-cli --completion bash))
  --help              show this text
  --version           show the version, the image libraries and the vector code used

Exit status: 0 success, 1 a file could not be read or written or processing failed,
2 a usage error. An output file is never left half-written. Ctrl+C (SIGINT) or SIGTERM
stops the run: no new file is started, the saves in progress are abandoned and their
temporary files removed, the summary line says "interrupted", and the status is 130
(143 for SIGTERM).

Examples:
  tarnutil-cli --scale 0.5 --angle 30 photo.bmp photo-small-turned.bmp
  tarnutil-cli --angle 90 --centre 0,0 --background 255,255,255 in.bmp out.bmp
  tarnutil-cli --shift 0.5,0.5 --out-dir shifted a.bmp b.bmp c.bmp
  tarnutil-cli --scale 0.5 --recursive --skip-existing --out-dir small scans/
  find scans -name '*.bmp' -print0 | tarnutil-cli --scale 0.5 --files-from - --null \
      --out-dir small
  find /data/photos -name '*.jpg' | tarnutil-cli --scale 0.5 --files-from - \
      --base /data/photos --out-dir small
  tarnutil-cli --background 255,255,255 logo.png logo.jpg
  tarnutil-cli --angle 30 --background none photo.jpg turned.png
  curl -s https://example.org/a.png | tarnutil-cli --scale 0.5 - - > small.png
  tarnutil-cli --scale 0.25 --format jpeg --quality 85 --out-dir small a.tif b.png
)";

struct UsageError {
  std::string message;
};

struct Options {
  // As given: the angle keeps its sign, and the centre is set per image.
  TarnUtils::TransformParams params;
  bool counterClockwise = false;
  std::optional<std::pair<Extended, Extended>> centre;
  std::optional<std::string> outDir;
  std::optional<TarnUtils::ImageFormat> format;  // --format; else each output's extension
  // --background as given; without it each input chooses: none with alpha, else black.
  std::optional<TarnUtils::BackgroundColour> background;
  TarnUtils::ImageSaveOptions save;
  int threads = 0;
  int jobs = 0;  // 0: chosen from the cores and the number of files
  bool time = false;
  bool help = false;
  bool version = false;  // --version
  bool recursive = false;
  bool skipExisting = false;
  bool nullSeparated = false;
  std::optional<std::string> filesFrom;
  std::optional<std::string> base;        // --base: where absolute listed paths start
  std::optional<std::string> report;      // --report: the JSON lines' file, "-" for stderr
  std::optional<std::string> completion;  // --completion: the shell to write the script for
  std::vector<std::string> files;
};

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ',')) parts.push_back(part);
  if (!text.empty() && text.back() == ',') parts.push_back("");
  return parts;
}

Extended Number(const std::string& option, const std::string& text) {
  Extended value = 0;
  if (!TarnUtils::ParseReal(text, value))
    throw UsageError{option + ": \"" + text + "\" is not a number"};
  return value;
}

// Decimal digits only, at most maxDigits of them; false for anything else.
bool WholeNumber(const std::string& text, std::size_t maxDigits, int& value) {
  if (text.empty() || text.size() > maxDigits ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoi(text);
  return true;
}

// One or two numbers separated by a comma.
std::vector<Extended> Numbers(const std::string& option, const std::string& text,
                              std::size_t minCount, std::size_t maxCount, const std::string& form) {
  const std::vector<std::string> parts = SplitCommas(text);
  if (parts.size() < minCount || parts.size() > maxCount)
    throw UsageError{option + " expects " + form + ", got \"" + text + "\""};
  std::vector<Extended> values;
  for (const std::string& part : parts) values.push_back(Number(option, part));
  return values;
}

// Throws the usage error for an output name whose format cannot be told from its extension.
void CheckOutputName(const std::string& name) {
  const auto format = TarnUtils::FormatFromPath(name);
  if (format && !TarnUtils::FormatWritable(*format))
    throw UsageError{"\"" + name + "\": " + TarnUtils::FormatName(*format) +
                     " files are read, not written; choose another extension or --format"};
  if (format) return;
  const std::string extension = TarnUtils::PathExtension(name);
  throw UsageError{(extension.empty()
                        ? "the output \"" + name + "\" has no extension"
                        : "unknown output extension \"" + extension + "\" in \"" + name + "\"") +
                   "; use .bmp, .png, .tif, .tiff, .jpg, .jpeg, .webp or .avif, or --format"};
}

// A word that is an option, not a file or a number: "-" alone is a file (standard input or
// output), "-2" a number, and "--" ends the options.
bool OptionWord(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1])) &&
         arg != "--";
}

// Options are known by the option table, which the completion script is made from too.
Options Parse(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionSpec* const spec = OptionWord(arg) ? FindOption(arg) : nullptr;
    if (OptionWord(arg) && !spec) throw UsageError{"unknown option " + arg};
    auto value = [&]() -> const std::string& {
      if (!spec || spec->value == OptionValue::None)
        throw std::logic_error("the option table gives " + arg + " no value");
      if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--scale") {
      const auto v = Numbers(arg, value(), 1, 2, "SX,SY or one factor S");
      options.params.ScaleX = v[0];
      options.params.ScaleY = v.size() > 1 ? v[1] : v[0];
      if (!(options.params.ScaleX > 0) || !(options.params.ScaleY > 0))
        throw UsageError{"--scale: the factors must be positive numbers"};
    } else if (arg == "--angle") {
      options.params.Angle = Number(arg, value());
    } else if (arg == "--ccw") {
      options.counterClockwise = !options.counterClockwise;
    } else if (arg == "--centre" || arg == "--center") {
      const auto v = Numbers(arg, value(), 2, 2, "X,Y");
      options.centre = std::make_pair(v[0], v[1]);
    } else if (arg == "--shift") {
      const auto v = Numbers(arg, value(), 1, 2, "DX,DY or one number DX");
      options.params.ShiftX = v[0];
      options.params.ShiftY = v.size() > 1 ? v[1] : 0;
    } else if (arg == "--background") {
      const std::string text = value();
      if (text == "none") {
        options.background = TarnUtils::TransparentBackground;
      } else {
        const auto parts = SplitCommas(text);
        if (parts.size() != 3 && parts.size() != 4)
          throw UsageError{"--background expects R,G,B, R,G,B,A or none, got \"" + text + "\""};
        std::uint8_t rgba[4] = {0, 0, 0, 255};
        for (std::size_t c = 0; c < parts.size(); ++c) {
          const std::string& part = parts[c];
          int component = 0;
          if (!WholeNumber(part, 3, component) || component > 255)
            throw UsageError{"--background: \"" + part + "\" is not a whole number from 0 to 255"};
          rgba[c] = std::uint8_t(component);
        }
        options.background = TarnUtils::BackgroundColour{rgba[0], rgba[1], rgba[2], rgba[3]};
        // Alpha laid over for a format that holds none goes over this colour, made opaque.
        options.save.Background = {rgba[0], rgba[1], rgba[2]};
      }
    } else if (arg == "--depth") {
      const std::string text = value();
      if (text != "8" && text != "16") throw UsageError{"--depth: \"" + text + "\" is not 8 or 16"};
      options.save.MaxBits = text == "8" ? 8 : 16;
    } else if (arg == "--format") {
      const std::string text = value();
      options.format = TarnUtils::FormatFromName(text);
      if (!options.format || !TarnUtils::FormatWritable(*options.format))
        throw UsageError{"--format: \"" + text +
                         "\" is not one of bmp, png, tiff, jpeg, webp, avif"};
    } else if (arg == "--quality") {
      const std::string text = value();
      if (!WholeNumber(text, 3, options.save.JpegQuality) || options.save.JpegQuality < 1 ||
          options.save.JpegQuality > 100)
        throw UsageError{"--quality: \"" + text + "\" is not a whole number from 1 to 100"};
    } else if (arg == "--strip") {
      // "all" after it is its word (a file named so is given as ./all).
      const bool all = i + 1 < args.size() && args[i + 1] == "all";
      options.save.Strip =
          all ? TarnUtils::MetadataStrip::All : TarnUtils::MetadataStrip::AllButProfile;
      if (all) ++i;
    } else if (arg == "--lossless") {
      options.save.Lossless = true;
    } else if (arg == "--out-dir") {
      options.outDir = value();
    } else if (arg == "--threads") {
      const std::string text = value();
      if (!WholeNumber(text, 4, options.threads) || options.threads < 1)
        throw UsageError{"--threads: \"" + text + "\" is not a whole number of at least 1"};
    } else if (arg == "--jobs" || arg == "-j") {
      const std::string text = value();
      if (!WholeNumber(text, 4, options.jobs) || options.jobs < 1)
        throw UsageError{arg + ": \"" + text + "\" is not a whole number of at least 1"};
    } else if (arg == "--recursive" || arg == "-r") {
      options.recursive = true;
    } else if (arg == "--skip-existing") {
      options.skipExisting = true;
    } else if (arg == "--files-from") {
      options.filesFrom = value();
    } else if (arg == "--base") {
      options.base = value();
      if (options.base->empty()) throw UsageError{"--base needs a folder"};
    } else if (arg == "--null" || arg == "-0") {
      options.nullSeparated = true;
    } else if (arg == "--time") {
      options.time = true;
    } else if (arg == "--report") {
      options.report = value();
      if (options.report->empty()) throw UsageError{"--report needs a file name (\"-\": stderr)"};
    } else if (arg == "--") {
      options.files.insert(options.files.end(), args.begin() + long(i) + 1, args.end());
      break;
    } else if (arg == "--completion") {
      options.completion = value();
      const auto& shells = CompletionShells();
      if (std::find(shells.begin(), shells.end(), *options.completion) == shells.end())
        throw UsageError{"--completion: \"" + *options.completion + "\" is not one of bash"};
    } else if (spec) {
      throw std::logic_error("the option table's " + arg + " is not parsed");
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.help || options.version || options.completion) return options;
  if (options.nullSeparated && !options.filesFrom)
    throw UsageError{"--null needs --files-from FILE"};
  if (options.base && !options.filesFrom) throw UsageError{"--base needs --files-from FILE"};
  if (options.outDir) {
    if (options.files.empty() && !options.filesFrom) throw UsageError{"no input file given"};
    if (std::find(options.files.begin(), options.files.end(), kStandardStream) !=
        options.files.end())
      throw UsageError{"\"-\" (standard input or output) cannot be used with --out-dir"};
  } else if (options.filesFrom || options.recursive) {
    throw UsageError{std::string(options.filesFrom ? "--files-from" : "--recursive") +
                     " needs --out-dir DIR"};
  } else if (options.files.size() != 2) {
    throw UsageError{options.files.size() < 2 ? "expected INPUT OUTPUT"
                                              : "more than one input needs --out-dir DIR"};
  }
  // The output's format is known before any work: from --format or the output's name.
  // Under --out-dir each input's name is checked once the inputs are gathered. Standard
  // output takes the format of --format, else the format the input's content shows.
  const bool toStream = !options.outDir && options.files[1] == kStandardStream;
  if (!options.format && !options.outDir && !toStream) CheckOutputName(options.files[1]);
  if (options.format && !options.outDir && !toStream) {
    const auto named = TarnUtils::FormatFromPath(options.files[1]);
    if (named && *named != *options.format)
      throw UsageError{"--format " + TarnUtils::FormatName(*options.format) +
                       " does not match the output name \"" + options.files[1] + "\""};
  }
  return options;
}

// The file a result goes to under --out-dir: `relative` (the input's name, or its path
// below a walked folder) in DIR, with the extension of --format when it is given.
std::filesystem::path OutDirTarget(const Options& options, std::filesystem::path relative) {
  if (options.format)
    relative.replace_extension(
        TarnUtils::PathFromUtf8(TarnUtils::FormatExtension(*options.format)));
  return TarnUtils::PathFromUtf8(*options.outDir) / relative;
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// ---- Stopping on a signal ----------------------------------------------------------------

// Whether RunCli takes over SIGINT and SIGTERM (see HandleStopSignals).
bool stopSignalsHandled = false;
// The signal that asked the run to stop (SIGINT also for Ctrl+C and Ctrl+Break on Windows,
// SIGTERM), or 0. Written by the handlers, so lock-free.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "written by signal handlers");

// Async-signal-safe: two lock-free atomic stores. The pipelines in progress then stop at their
// next block of rows and the saves in progress before they write more (their temporary files
// removed); the jobs take no new file.
void OnStopSignal(int signal) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signal);
  TarnUtils::RequestStop();
}

bool Stopping() {
  return stopSignal.load() != 0;
}

// The exit status of a run stopped by a signal: 128 + its number, as shells report it.
int StoppedStatus() {
  return 128 + stopSignal.load();
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  OnStopSignal(SIGINT);
  return TRUE;
}
#else
void OnPosixSignal(int signal) {
  OnStopSignal(signal);
}
#endif

// While it lives, SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) stop the run instead
// of ending the process, when HandleStopSignals was called; the handlers before it come back
// at its end.
class StopOnSignals {
 public:
  StopOnSignals() {
    if (!stopSignalsHandled) return;
    stopSignal = 0;
    TarnUtils::ClearStopRequest();
#ifdef _WIN32
    installed_ = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
#else
    struct sigaction action {};
    action.sa_handler = OnPosixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGINT, &action, &previousInt_) == 0 &&
                 ::sigaction(SIGTERM, &action, &previousTerm_) == 0;
#endif
  }
  ~StopOnSignals() {
    if (!installed_) return;
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#else
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
#endif
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  bool installed_ = false;
#ifndef _WIN32
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
#endif
};

// Where the messages of a run go. Jobs running at once write through it, each message
// whole; on a terminal it also keeps one status line at the bottom of stderr: files done of
// the total and the percent of each file in work, redrawn at most ten times a second.
class Reporter {
 public:
  Reporter(std::ostream& out, std::ostream& err, bool terminal, std::size_t total, int slots)
      : out_(out), err_(err), terminal_(terminal), total_(total), slots_(std::size_t(slots)) {}
  ~Reporter() {
    std::lock_guard<std::mutex> hold(lock_);
    Erase();
  }
  bool Terminal() const { return terminal_; }

  void Out(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    Erase();
    out_ << text << std::flush;
    Draw(true);
  }
  void Err(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    Erase();
    err_ << text << std::flush;
    Draw(true);
  }
  void Begin(int slot, std::string name) {
    std::lock_guard<std::mutex> hold(lock_);
    slots_[std::size_t(slot)] = {std::move(name), 0.0, true};
    Draw(false);
  }
  void Update(int slot, double fraction) {
    std::lock_guard<std::mutex> hold(lock_);
    slots_[std::size_t(slot)].fraction = fraction;
    Draw(false);
  }
  void End(int slot) {
    std::lock_guard<std::mutex> hold(lock_);
    slots_[std::size_t(slot)].busy = false;
    ++done_;
    Draw(false);
  }

 private:
  struct Slot {
    std::string name;
    double fraction = 0;
    bool busy = false;
  };

  void Erase() {
    if (!terminal_ || drawnWidth_ == 0) return;
    err_ << "\r" << std::string(drawnWidth_, ' ') << "\r";
    drawnWidth_ = 0;
  }
  void Draw(bool force) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    std::ostringstream text;
    text << "[" << done_ << "/" << total_ << "]";
    for (const Slot& slot : slots_)
      if (slot.busy) text << " " << slot.name << " " << int(slot.fraction * 100) << "%";
    std::string line = text.str();
    if (line.size() > 100) line.replace(97, std::string::npos, "...");
    err_ << "\r" << line;
    if (line.size() < drawnWidth_)
      err_ << std::string(drawnWidth_ - line.size(), ' ') << "\r" << line;
    err_ << std::flush;
    drawnWidth_ = line.size();
  }

  std::mutex lock_;
  std::ostream& out_;
  std::ostream& err_;
  const bool terminal_;
  const std::size_t total_;
  std::size_t done_ = 0;
  std::vector<Slot> slots_;
  std::size_t drawnWidth_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// The images of one file's run. A job keeps them from one file to the next, so that each
// file's images take the memory of the previous file's instead of fresh pages.
struct FileImages {
  TarnUtils::TBitmap source, workA, workB;
};

// How one file's run ended: written, failed (reported), or stopped by a signal before its
// output was put in place (nothing reported, no output, no temporary file left).
enum class FileEnd { Written, Failed, Stopped };

// What became of one file: how its run ended, the message of a failure, and the bytes read
// and written when they are known.
struct FileOutcome {
  FileEnd end = FileEnd::Failed;
  std::string message;
  std::optional<std::uint64_t> bytesIn, bytesOut;
};

// What "-" reads from and writes to.
struct ImageStreams {
  std::istream& in;
  std::ostream& out;
};

// The size of a file, when it can be told.
std::optional<std::uint64_t> FileBytes(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(TarnUtils::PathFromUtf8(path), ec);
  if (ec) return std::nullopt;
  return std::uint64_t(size);
}

// Reads, processes and writes one image, reporting failures. `progress`, when set, hears the
// fraction of the file's whole run done. An input or output of "-" is standard input or
// output (`streams`).
FileOutcome ProcessFile(const Options& options, const std::string& input, const std::string& output,
                        FileImages& images, const std::function<void(double)>& progress,
                        Reporter& report, const ImageStreams& streams) {
  FileOutcome file;
  auto fail = [&](const std::string& message) {
    report.Err("tarnutil-cli: " + message + "\n");
    file.end = FileEnd::Failed;
    file.message = message;
    return file;
  };
  auto stopped = [&] {
    file.end = FileEnd::Stopped;
    return file;
  };
  const bool fromStream = input == kStandardStream, toStream = output == kStandardStream;
  std::error_code ec;
  if (!fromStream && !toStream &&
      std::filesystem::equivalent(TarnUtils::PathFromUtf8(input), TarnUtils::PathFromUtf8(output),
                                  ec))
    return fail(output + ": refusing to overwrite the input file");
  // The previous file's pixels are not needed any more; their memory is.
  TarnUtils::TBitmap &source = images.source, &workA = images.workA, &workB = images.workB;
  source.DiscardPixels();
  workA.DiscardPixels();
  workB.DiscardPixels();
  const std::string inputName = fromStream ? kStandardInputName : input;
  TarnUtils::ImageFormat formatRead = TarnUtils::ImageFormat::Bmp;
  // What the input says about itself goes to the result, unless all of it is stripped.
  TarnUtils::ImageMetadata metadata;
  TarnUtils::ImageSaveOptions save = options.save;
  const bool keepMetadata = save.Strip != TarnUtils::MetadataStrip::All;
  if (keepMetadata) save.Metadata = &metadata;
  std::string unread;  // what the file holds beyond the image read (an animation's frames)
  try {
    if (fromStream) {
      const std::vector<std::uint8_t> bytes = ReadImageFromStream(streams.in);
      file.bytesIn = bytes.size();
      formatRead = TarnUtils::SniffFormat(bytes.data(), bytes.size());
      TarnUtils::LoadImageFromMemory(bytes.data(), bytes.size(), source,
                                     keepMetadata ? &metadata : nullptr);
      unread = TarnUtils::UnreadPartsText(bytes.data(), bytes.size());
    } else {
      file.bytesIn = FileBytes(input);
      TarnUtils::LoadImageFile(input, source, &formatRead, keepMetadata ? &metadata : nullptr);
      if (formatRead == TarnUtils::ImageFormat::Webp) {
        const std::vector<std::uint8_t> start = TarnUtils::InputFile(input).Start(32);
        unread = TarnUtils::UnreadPartsText(start.data(), start.size());
      }
    }
  } catch (const TarnUtils::ImageError& e) {
    return fail(inputName + ": " + e.what());
  }
  // A broken piece of metadata was dropped; the image goes on.
  for (const std::string& warning : metadata.Warnings)
    report.Err("tarnutil-cli: " + inputName + ": " + warning + "\n");
  if (!unread.empty()) report.Err("tarnutil-cli: " + inputName + ": " + unread + "\n");
  if (Stopping()) return stopped();

  TarnUtils::TransformParams params = options.params;
  // Without --background an image with alpha keeps it, and uncovered parts are transparent.
  params.BackgroundColour =
      options.background.value_or(source.Layout().HasAlpha() ? TarnUtils::TransparentBackground
                                                             : TarnUtils::BackgroundColour{});
  // A negative angle turns the other way; --ccw turns the direction round once more.
  params.Angle = std::fabs(options.params.Angle);
  const bool counterClockwise = (options.params.Angle < 0) != options.counterClockwise;
  if (options.centre) {
    params.CentreX = options.centre->first;
    params.CentreY = options.centre->second;
  } else {
    const TarnUtils::PlanePoint middle =
        TarnUtils::DefaultCentre(params, source.Width(), source.Height());
    params.CentreX = middle.X;
    params.CentreY = middle.Y;
  }

  TarnUtils::PipelineHooks hooks;
  hooks.CounterClockwise = [&] { return counterClockwise; };
  if (progress)
    hooks.Progress = [&](TarnUtils::PipelineStage, int stage, int stages, double fraction) {
      progress((stage + fraction) / std::max(stages, 1));
    };
  const TarnUtils::PipelineOutcome outcome =
      TarnUtils::RunPipeline(params, hooks, source, workA, workB);
  if (!outcome.Ok) {
    if (Stopping()) return stopped();
    return fail(inputName + ": " + outcome.Error);
  }
  const TarnUtils::TBitmap& result = TarnUtils::ImageInSlot(outcome.Result, source, workA, workB);
  const TarnUtils::ImageFormat formatWritten =
      toStream ? options.format.value_or(formatRead)
               : (options.format ? options.format : TarnUtils::FormatFromPath(output))
                     .value_or(TarnUtils::ImageFormat::Bmp);
  try {
    if (toStream) {
      file.bytesOut = WriteImageToStream(result, formatWritten, save, streams.out);
    } else {
      TarnUtils::SaveImageFile(result, output, formatWritten, save);
      file.bytesOut = FileBytes(output);
    }
  } catch (const TarnUtils::ImageError& e) {
    if (Stopping()) return stopped();
    return fail(e.what());
  }
  // Say what the format could not hold (alpha laid over, bits rounded away), unless asked for.
  const TarnUtils::TLayout written =
      TarnUtils::SavedLayout(result.Layout(), formatWritten, options.save);
  const std::string change = TarnUtils::LayoutChangeText(
      options.save.MaxBits < 16 ? result.Layout().WithBits(std::min<int>(result.Layout().Bits, 8))
                                : result.Layout(),
      written, formatWritten);
  if (!change.empty())
    report.Err("tarnutil-cli: " + (toStream ? std::string("-") : output) + ": " + change + "\n");
  if (options.time)
    report.Out((options.outDir ? input + ": " : std::string()) +
               "Calculation time (sec): " + TarnUtils::FormatGeneral(outcome.Seconds) + "\n");
  file.end = FileEnd::Written;
  return file;
}

// One input and the file its result goes to; `named` when the output took only the input's
// file name although the input's path has folders.
struct Task {
  std::string input, output;
  bool named = false;
};

// An input and where it came from: the command line or a --files-from list.
struct Input {
  std::string path;
  bool listed = false;
};

// True for the names of files the batch command reads when it walks a folder: those whose
// extension names a format it reads and writes.
bool IsImageFileName(const std::filesystem::path& path) {
  return TarnUtils::FormatFromPath(PathText(path.filename())).has_value();
}

// The paths of a --files-from list: one per line (a carriage return before the line end is
// dropped, empty lines skipped), or NUL-separated. "-" reads standard input.
std::optional<std::vector<std::string>> ReadFileList(const std::string& name, bool nullSeparated,
                                                     std::istream& standardInput) {
  std::ifstream file;
  if (name != "-") {
    file.open(TarnUtils::PathFromUtf8(name), std::ios::binary);
    if (!file) return std::nullopt;
  }
  std::istream& in = name == "-" ? standardInput : file;
  std::vector<std::string> paths;
  std::string entry;
  while (std::getline(in, entry, nullSeparated ? '\0' : '\n')) {
    if (!nullSeparated && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) paths.push_back(entry);
  }
  if (in.bad()) return std::nullopt;
  return paths;
}

// The folder --base names, absolute and without a trailing separator.
std::filesystem::path BaseFolder(const Options& options) {
  std::error_code ec;
  const std::filesystem::path given = TarnUtils::PathFromUtf8(*options.base);
  std::filesystem::path base = std::filesystem::absolute(given, ec).lexically_normal();
  if (ec) base = given.lexically_normal();
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
  return base;
}

// The place below --out-dir that a listed input keeps: a relative path as it is, an absolute
// one relative to --base. Without --base an absolute path keeps no folders (nullopt): a file
// goes under its name and a walked folder's files at their paths below it, as for inputs on
// the command line. A path that leads out of the current folder or of BASE is a usage error.
std::optional<std::filesystem::path> ListedPlace(const Options& options, const std::string& input) {
  namespace fs = std::filesystem;
  const fs::path path = TarnUtils::PathFromUtf8(input);
  fs::path place;
  if (!path.has_root_path()) {
    place = path.lexically_normal();
    if (!place.empty() && *place.begin() == "..")
      throw UsageError{"the listed path \"" + input +
                       "\" leads out of the current folder, so its folders cannot be kept " +
                       "under --out-dir; list paths from a folder above, or absolute paths " +
                       "with --base"};
  } else {
    if (!options.base) return std::nullopt;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    place = absolute.lexically_normal().lexically_relative(BaseFolder(options));
    if (place.empty() || *place.begin() == "..")
      throw UsageError{"the listed path \"" + input + "\" is not under --base \"" + *options.base +
                       "\""};
  }
  if (place == ".") place.clear();
  return place;
}

// The tasks of an --out-dir run: each file under its own name in the output folder (a listed
// one at the place ListedPlace gives it), and with --recursive each image file found under a
// folder at its path relative to that folder (below the folder's own place, when listed).
// Symbolic links to folders met in a walk are not followed, so a walk cannot loop. Inputs
// that cannot become tasks are reported and counted in `failed`. A file whose result format
// cannot be told (no --format, an extension of no known format) is a usage error, and so is a
// listed path that cannot be placed under the output folder.
std::vector<Task> GatherTasks(const Options& options, const std::vector<Input>& inputs,
                              Reporter& report, std::vector<ReportRecord>& failed) {
  namespace fs = std::filesystem;
  std::vector<Task> tasks;
  for (const auto& [input, listed] : inputs) {
    const fs::path path = TarnUtils::PathFromUtf8(input);
    const std::optional<fs::path> place = listed ? ListedPlace(options, input) : std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      if (!options.format) CheckOutputName(input);
      if (place && place->empty())
        throw UsageError{"the listed path \"" + input + "\" names no file below --base"};
      const fs::path relative = place ? *place : path.filename();
      tasks.push_back(
          {input, PathText(OutDirTarget(options, relative)), !place && path.has_parent_path()});
      continue;
    }
    if (!options.recursive) {
      const std::string message =
          input + ": is a folder; add --recursive to process the images in it";
      report.Err("tarnutil-cli: " + message + "\n");
      failed.push_back({input, std::nullopt, "failed", message, std::nullopt, std::nullopt, 0});
      continue;
    }
    std::vector<fs::path> found;
    fs::recursive_directory_iterator walk(path, ec), end;
    for (; !ec && walk != end; walk.increment(ec)) {
      const fs::directory_entry& entry = *walk;
      std::error_code statusError;
      if (entry.is_regular_file(statusError) && IsImageFileName(entry.path()))
        found.push_back(entry.path());
    }
    if (ec) {
      const std::string message = input + ": cannot read the folder (" + ec.message() + ")";
      report.Err("tarnutil-cli: " + message + "\n");
      failed.push_back({input, std::nullopt, "failed", message, std::nullopt, std::nullopt, 0});
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& file : found) {
      const fs::path below = file.lexically_relative(path);
      tasks.push_back(
          {PathText(file), PathText(OutDirTarget(options, place ? *place / below : below))});
    }
  }
  return tasks;
}

// The first two tasks whose outputs would be the same file, as their indices. File names
// compare without regard to case on Windows, where the file system does the same.
std::optional<std::pair<std::size_t, std::size_t>> FirstOutputClash(
    const std::vector<Task>& tasks) {
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    std::string key = PathText(TarnUtils::PathFromUtf8(tasks[i].output).lexically_normal());
#ifdef _WIN32
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
#endif
    const auto [at, added] = seen.emplace(key, i);
    if (!added) return std::make_pair(at->second, i);
  }
  return std::nullopt;
}

int Cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : int(cores);
}

// A run over many files: `jobs` of them at a time, each job on its own thread with its own
// images, the files handed out in order as jobs become free.
// The writer of the --report lines: `file`, or for "-" the run's messages on stderr.
JsonReport::Write ReportWriter(const Options& options, std::ostream* file, Reporter& report) {
  if (!options.report) return nullptr;
  if (!file) return [&report](const std::string& line) { report.Err(line); };
  return [file](const std::string& line) { *file << line << std::flush; };
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The record of a file whose run ended (not one stopped by a signal).
ReportRecord FileRecord(const Task& task, const FileOutcome& file, double seconds) {
  return {task.input,   task.output,  file.end == FileEnd::Written ? "written" : "failed",
          file.message, file.bytesIn, file.bytesOut,
          seconds};
}

// Ends a run: the --report file must hold every line, or the run failed.
int CheckReportFile(const Options& options, std::ostream* file, std::ostream& err, int status) {
  if (!file || *file) return status;
  err << "tarnutil-cli: --report: cannot write \"" << *options.report << "\"\n";
  return status == 0 ? 1 : status;
}

int RunBatch(const Options& options, std::istream& standardInput, std::ostream& out,
             std::ostream& err, bool terminal, std::ostream* reportFile) {
  const auto start = std::chrono::steady_clock::now();
  std::error_code ec;
  const std::filesystem::file_status outDir =
      std::filesystem::status(TarnUtils::PathFromUtf8(*options.outDir), ec);
  if (!std::filesystem::is_directory(outDir)) {
    err << "tarnutil-cli: --out-dir: \"" << *options.outDir << "\" "
        << (outDir.type() == std::filesystem::file_type::not_found ? "does not exist"
            : ec ? "cannot be read (" + ec.message() + ")"
                 : "is not a folder")
        << "\n";
    return 1;
  }
  std::vector<Input> inputs;
  for (const std::string& file : options.files) inputs.push_back({file, false});
  if (options.filesFrom) {
    const auto listed = ReadFileList(*options.filesFrom, options.nullSeparated, standardInput);
    if (!listed) {
      err << "tarnutil-cli: --files-from: cannot read \"" << *options.filesFrom << "\"\n";
      return 1;
    }
    for (const std::string& file : *listed) inputs.push_back({file, true});
  }

  std::vector<ReportRecord> failed;
  std::vector<Task> tasks;
  try {
    Reporter gathering(out, err, false, 0, 0);
    tasks = GatherTasks(options, inputs, gathering, failed);
  } catch (const UsageError& e) {
    err << "tarnutil-cli: " << e.message << "\nTry 'tarnutil-cli --help'.\n";
    return 2;
  }
  if (const auto clash = FirstOutputClash(tasks)) {
    const Task &first = tasks[clash->first], &second = tasks[clash->second];
    err << "tarnutil-cli: \"" << first.input << "\" and \"" << second.input
        << "\" would both be written to \"" << first.output << "\"";
    if (first.named && second.named)
      err << " (a --files-from list keeps the folders of relative paths, and --base BASE"
             " those of absolute paths below BASE)";
    err << "\n";
    return 2;
  }

  const int jobs =
      int(std::min<std::size_t>(std::max<std::size_t>(tasks.size(), 1),
                                std::size_t(options.jobs > 0 ? options.jobs : Cores())));
  TarnUtils::SetWorkerThreads(options.threads > 0 ? options.threads : std::max(1, Cores() / jobs));
  Reporter report(out, err, terminal, tasks.size(), jobs);
  JsonReport json(ReportWriter(options, reportFile, report));
  for (const ReportRecord& record : failed) json.Add(record);
  std::atomic<std::size_t> next{0}, written{0}, skipped{0}, failures{failed.size()}, ended{0};
  const StopOnSignals stopOnSignals;
  const ImageStreams streams{standardInput, out};
  auto job = [&](int slot) {
    TarnUtils::UseExtendedPrecision();
    FileImages images;
    for (std::size_t i = next++; i < tasks.size() && !Stopping(); i = next++) {
      const Task& task = tasks[i];
      const auto taskStart = std::chrono::steady_clock::now();
      const std::filesystem::path target = TarnUtils::PathFromUtf8(task.output);
      std::error_code statusError;
      if (options.skipExisting && std::filesystem::exists(target, statusError)) {
        ++skipped;
        ++ended;
        json.Add({task.input, task.output, "skipped", "", FileBytes(task.input),
                  FileBytes(task.output), SecondsSince(taskStart)});
        report.End(slot);
        continue;
      }
      std::error_code folderError;
      std::filesystem::create_directories(target.parent_path(), folderError);
      if (folderError) {
        const std::string message =
            task.output + ": cannot create the folder (" + folderError.message() + ")";
        report.Err("tarnutil-cli: " + message + "\n");
        ++failures;
        ++ended;
        json.Add({task.input, task.output, "failed", message, FileBytes(task.input), std::nullopt,
                  SecondsSince(taskStart)});
        report.End(slot);
        continue;
      }
      std::function<void(double)> progress;
      if (report.Terminal()) {
        report.Begin(slot, PathText(TarnUtils::PathFromUtf8(task.input).filename()));
        progress = [&](double fraction) { report.Update(slot, fraction); };
      }
      const FileOutcome file =
          ProcessFile(options, task.input, task.output, images, progress, report, streams);
      switch (file.end) {
        case FileEnd::Written:
          ++written;
          ++ended;
          break;
        case FileEnd::Failed:
          ++failures;
          ++ended;
          break;
        case FileEnd::Stopped:
          break;
      }
      if (file.end != FileEnd::Stopped) json.Add(FileRecord(task, file, SecondsSince(taskStart)));
      report.End(slot);
    }
  };
  TarnUtils::RunOnHelperThreads(jobs, job);

  const double seconds = SecondsSince(start);
  json.Finish(
      {written, skipped, failures, Stopping() ? tasks.size() - ended : 0, Stopping(), seconds});
  std::ostringstream summary;
  summary << "tarnutil-cli: " << written << " written, " << skipped << " skipped, " << failures
          << " failed, ";
  if (Stopping()) summary << tasks.size() - ended << " not done (interrupted), ";
  summary << std::fixed << std::setprecision(2) << seconds << " s\n";
  report.Err(summary.str());
  if (Stopping()) return CheckReportFile(options, reportFile, err, StoppedStatus());
  return CheckReportFile(options, reportFile, err, failures > 0 ? 1 : 0);
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::istream& in) {
  Options options;
  try {
    options = Parse(args);
  } catch (const UsageError& e) {
    err << "tarnutil-cli: " << e.message << "\nTry 'tarnutil-cli --help'.\n";
    return 2;
  }
  if (options.help) {
    out << kUsage;
    return 0;
  }
  if (options.version) {
    out << VersionText();
    return 0;
  }
  if (options.completion) {
    out << CompletionScript(*options.completion);
    return 0;
  }
  const bool terminal = &err == &std::cerr && TARN_ISATTY(2);
  // The report file is made before any work, so that a name that cannot be written stops
  // the run at once.
  std::ofstream reportFile;
  if (options.report && *options.report != kStandardStream) {
    reportFile.open(TarnUtils::PathFromUtf8(*options.report), std::ios::binary | std::ios::trunc);
    if (!reportFile) {
      err << "tarnutil-cli: --report: cannot write \"" << *options.report << "\"\n";
      return 1;
    }
  }
  std::ostream* const reportTo =
      options.report && *options.report != kStandardStream ? &reportFile : nullptr;
  if (options.outDir) return RunBatch(options, in, out, err, terminal, reportTo);

  const auto start = std::chrono::steady_clock::now();
  TarnUtils::SetWorkerThreads(options.threads);
  const std::string& input = options.files[0];
  const std::string& output = options.files[1];
  const bool toStream = output == kStandardStream;
  UseBinaryStandardStreams(input == kStandardStream ? &in : nullptr, toStream ? &out : nullptr);
  // Standard output carries only the image: everything else goes to stderr then.
  Reporter report(toStream ? err : out, err, terminal, 1, 1);
  JsonReport json(ReportWriter(options, reportTo, report));
  ReportSummary summary;
  if (options.skipExisting && !toStream) {
    std::error_code ec;
    if (std::filesystem::exists(TarnUtils::PathFromUtf8(output), ec)) {
      json.Add({input, output, "skipped", "", FileBytes(input), FileBytes(output), 0});
      summary.skipped = 1;
      summary.seconds = SecondsSince(start);
      json.Finish(summary);
      return CheckReportFile(options, reportTo, err, 0);
    }
  }
  std::function<void(double)> progress;
  if (terminal) {
    report.Begin(0, PathText(TarnUtils::PathFromUtf8(input).filename()));
    progress = [&](double fraction) { report.Update(0, fraction); };
  }
  FileImages images;
  const StopOnSignals stopOnSignals;
  const BrokenPipeAsError brokenPipeAsError;
  const FileOutcome file =
      ProcessFile(options, input, output, images, progress, report, ImageStreams{in, out});
  const Task task{input, output};
  if (file.end != FileEnd::Stopped) json.Add(FileRecord(task, file, SecondsSince(start)));
  (file.end == FileEnd::Written  ? summary.written
   : file.end == FileEnd::Failed ? summary.failed
                                 : summary.notDone) = 1;
  summary.interrupted = Stopping();
  summary.seconds = SecondsSince(start);
  json.Finish(summary);
  if (Stopping()) {
    report.Err("tarnutil-cli: interrupted" +
               (file.end == FileEnd::Written ? std::string() : "; " + output + " was not written") +
               "\n");
    return CheckReportFile(options, reportTo, err, StoppedStatus());
  }
  return CheckReportFile(options, reportTo, err, file.end == FileEnd::Written ? 0 : 1);
}

void HandleStopSignals() {
  stopSignalsHandled = true;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return RunCli(args, out, err, std::cin);
}

}  // namespace TarnCli
