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

// From now on, while RunCli processes files, SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on
// Windows) stop it instead of ending the process: no new file is started, the files in
// progress are abandoned (no output, no temporary file left), the summary says "interrupted",
// and RunCli returns 128 + the signal (130, or 143 for SIGTERM). The program's main calls it;
// tests that run the command in process leave the signals alone.
void HandleStopSignals();

}  // namespace TarnCli
