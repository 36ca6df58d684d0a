// The batch command: argument parsing and the run, apart from main() so tests can call it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace TarnCli {

// Runs tarnutil-cli with the given arguments (without the program name); returns the
// exit status: 0 success, 1 file or processing error, 2 usage error.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same, with `in` as the standard input that "--files-from -" reads.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::istream& in);

}  // namespace TarnCli
