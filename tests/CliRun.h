// The batch command run in process, for the tests of its options and files.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"

namespace TestSupport {

struct CliRun {
  int status;
  std::string out, err;
};

// Runs tarnutil-cli with args; `input` is what "--files-from -" reads as standard input.
inline CliRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
  std::ostringstream out, err;
  std::istringstream in(input);
  const int status = TarnCli::RunCli(args, out, err, in);
  return {status, out.str(), err.str()};
}

}  // namespace TestSupport
