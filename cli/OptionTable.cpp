// The option table, and the completion script written from it.
#include "OptionTable.h"

#include "ImageFile.h"

namespace TarnCli {

namespace {

// The names --format takes, as the image layer names its formats.
std::vector<std::string> FormatNames() {
  std::vector<std::string> names;
  using TarnUtils::ImageFormat;
  // The formats are listed in this order, so --format's choices and their completion words follow
  // it; the table calls this once, while building its static vector.
  for (ImageFormat format : {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Tiff,
                             ImageFormat::Jpeg, ImageFormat::Webp, ImageFormat::Avif})
    names.push_back(TarnUtils::FormatName(format));
  return names;
}

// The words with `separator` between them, each after `prefix`.
std::string Joined(const std::vector<std::string>& words, char separator,
                   const std::string& prefix = "") {
  std::string text;
  for (const std::string& word : words) {
    // The separator goes only between words, while the prefix goes before each one. For example,
    // {"bmp", "png"} with '|' and "*." gives "*.bmp|*.png", and an empty list gives "".
    if (!text.empty()) text += separator;
    text += prefix;
    text += word;
  }
  return text;
}

std::string Words(const std::vector<std::string>& words) {
  return Joined(words, ' ');
}

// The names and aliases of the options whose values are of `kind`.
std::vector<std::string> NamesTaking(OptionValue kind) {
  std::vector<std::string> names;
  for (const OptionSpec& option : OptionTable()) {
    // Each alias follows its own name, so Folder gives "--out-dir|--base" and File gives
    // "--files-from|--report".
    if (option.value != kind) continue;
    names.push_back(option.name);
    if (!option.alias.empty()) names.push_back(option.alias);
  }
  return names;
}

// The options whose values are of `kind`, as a bash case pattern ("--a|--b").
std::string CasePattern(OptionValue kind) {
  return Joined(NamesTaking(kind), '|');
}

std::string BashScript() {
  std::string script =
      "# bash completion for tarnutil-cli, written by `tarnutil-cli --completion bash` from the\n"
      "# program's option table.\n"
      "_tarnutil_cli() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} word\n"
      "  COMPREPLY=()\n"
      "  case $prev in\n";
  // A Choice branch ends with return, so after such an option only its listed words are offered,
  // never files.
  for (const OptionSpec& option : OptionTable()) {
    if (option.value != OptionValue::Choice) continue;
    std::vector<std::string> names{option.name};
    if (!option.alias.empty()) names.push_back(option.alias);
    script += "    " + Joined(names, '|') + ")\n      COMPREPLY=($(compgen -W '" +
              Words(option.choices) + "' -- \"$cur\"))\n      return ;;\n";
  }
  // An optional word: offered beside the inputs that may follow instead.
  for (const OptionSpec& option : OptionTable()) {
    // With no return here, the script leaves the case and goes on to the input loop, which appends
    // with +=. The word "all" is offered next to the folders and image files, since --strip may be
    // followed directly by an input.
    if (option.value != OptionValue::OptionalChoice) continue;
    std::vector<std::string> names{option.name};
    if (!option.alias.empty()) names.push_back(option.alias);
    script += "    " + Joined(names, '|') + ")\n      COMPREPLY=($(compgen -W '" +
              Words(option.choices) + "' -- \"$cur\")) ;;\n";
  }
  // The directories matching the current word complete the folder options; compopt is silenced
  // where the shell lacks it.
  script += "    " + CasePattern(OptionValue::Folder) +
            ")\n      compopt -o filenames 2>/dev/null\n"
            "      COMPREPLY=($(compgen -d -- \"$cur\"))\n      return ;;\n";
  script += "    " + CasePattern(OptionValue::File) +
            ")\n      compopt -o filenames 2>/dev/null\n"
            "      COMPREPLY=($(compgen -f -- \"$cur\"))\n      return ;;\n";
  // Free-valued options end with an empty COMPREPLY, so nothing is proposed for a scale, angle or
  // count.
  script += "    " + CasePattern(OptionValue::Text) + ")\n      return ;;\n";
  script += "  esac\n";
  std::vector<std::string> names;
  // The flag list covers every name and alias, used when the current word is a dash followed by at
  // least one character. That branch replaces COMPREPLY rather than appending to it.
  for (const OptionSpec& option : OptionTable()) {
    names.push_back(option.name);
    if (!option.alias.empty()) names.push_back(option.alias);
  }
  script +=
      "  if [[ $cur == -?* ]]; then\n"
      "    COMPREPLY=($(compgen -W '" +
      Words(names) +
      "' -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  # Inputs: folders, and files whose extension names an image format, in any case.\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  while IFS= read -r word; do\n"
      "    if [[ -d $word ]]; then\n"
      "      COMPREPLY+=(\"$word\")\n"
      "      continue\n"
      "    fi\n"
      "    case ${word,,} in\n"
      "      ";
  // The word is lowercased by ${word,,} before matching, so "PHOTO.JPG" matches "*.jpg". The
  // patterns come from ImageExtensions, not FormatNames, so inputs such as ".heic" are offered
  // too.
  script += Joined(ImageExtensions(), '|', "*.") +
            ") COMPREPLY+=(\"$word\") ;;\n"
            "    esac\n"
            "  done < <(compgen -f -- \"$cur\")\n"
            "}\n"
            "complete -F _tarnutil_cli tarnutil-cli\n";
  return script;
}

}  // namespace

const std::vector<OptionSpec>& OptionTable() {
  using V = OptionValue;
  // The function-local static is built on first call and lives to program exit. Because of this,
  // the pointers returned by FindOption stay valid.
  static const std::vector<OptionSpec> table = {
      {"--scale", "", V::Text, {}, "0.5,2"},
      {"--angle", "", V::Text, {}, "-30"},
      {"--ccw", "", V::None, {}, ""},
      {"--centre", "--center", V::Text, {}, "10,5.5"},
      {"--shift", "", V::Text, {}, "0.5,-2"},
      {"--background", "", V::Text, {}, "255,255,255"},
      {"--depth", "", V::Choice, {"8", "16"}, "8"},
      {"--format", "", V::Choice, FormatNames(), "png"},
      {"--quality", "", V::Text, {}, "85"},
      {"--strip", "", V::OptionalChoice, {"all"}, "all"},
      {"--lossless", "", V::None, {}, ""},
      {"--out-dir", "", V::Folder, {}, "small"},
      {"--recursive", "-r", V::None, {}, ""},
      {"--files-from", "", V::File, {}, "list.txt"},
      {"--null", "-0", V::None, {}, ""},
      {"--base", "", V::Folder, {}, "/data"},
      {"--skip-existing", "", V::None, {}, ""},
      {"--jobs", "-j", V::Text, {}, "4"},
      {"--threads", "", V::Text, {}, "2"},
      {"--time", "", V::None, {}, ""},
      {"--report", "", V::File, {}, "report.jsonl"},
      {"--completion", "", V::Choice, CompletionShells(), "bash"},
      {"--help", "-h", V::None, {}, ""},
      {"--version", "", V::None, {}, ""},
  };
  return table;
}

// The search is linear and returns the first entry whose name or alias equals the word, or null
// for an unknown word.
const OptionSpec* FindOption(const std::string& word) {
  for (const OptionSpec& option : OptionTable())
    if (word == option.name || (!option.alias.empty() && word == option.alias)) return &option;
  return nullptr;
}

const std::vector<std::string>& ImageExtensions() {
  // This list is broader than the --format names, with spellings such as "tif" and "jpeg" and the
  // heic/heif pair, since it names the files taken as inputs.
  static const std::vector<std::string> extensions = {"bmp",  "png",  "tif",  "tiff", "jpg",
                                                      "jpeg", "webp", "avif", "heic", "heif"};
  return extensions;
}

const std::vector<std::string>& CompletionShells() {
  // This list feeds both --completion's choices and the shells CompletionScript can write.
  static const std::vector<std::string> shells = {"bash"};
  return shells;
}

std::string CompletionScript(const std::string& shell) {
  // Any shell other than "bash" yields an empty string.
  return shell == "bash" ? BashScript() : std::string();
}

}  // namespace TarnCli
