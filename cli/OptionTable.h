// The options of tarnutil-cli in one table: the parser recognises options by it, and the shell
// completion script is written from it, so that the two cannot differ.
#pragma once

#include <string>
#include <vector>

namespace TarnCli {

// What follows an option on the command line.
enum class OptionValue {
  None,    // a switch
  Text,    // a number or numbers, written by hand: nothing to complete
  Choice,  // one of the option's choices
  // One of the option's choices when the next word is one, else nothing: a switch that may be
  // qualified (--strip, --strip all).
  OptionalChoice,
  Folder,  // a folder
  File,    // any file ("-" too)
};

struct OptionSpec {
  std::string name;   // "--scale"
  std::string alias;  // "-j", or ""
  OptionValue value = OptionValue::None;
  std::vector<std::string> choices;  // the words of a Choice
  std::string example;               // a value the parser accepts (tests use it)
};

// Every option the parser knows, in the order the help lists them.
const std::vector<OptionSpec>& OptionTable();

// The entry whose name or alias is `word`, or nullptr.
const OptionSpec* FindOption(const std::string& word);

// The extensions (without the dot, lower case) of the image files inputs may be; folders are
// walked for them, and the completion offers them.
const std::vector<std::string>& ImageExtensions();

// The shells --completion writes a script for.
const std::vector<std::string>& CompletionShells();

// The completion script for `shell` ("bash"), made from the table: option names, their
// choices, folders and files where they take them, and image files (by ImageExtensions,
// any case) and folders for the inputs. Empty for a shell it does not know.
std::string CompletionScript(const std::string& shell);

}  // namespace TarnCli
