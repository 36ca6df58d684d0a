// Running the built tarnutil-cli as a child process (POSIX only): its exit status, what it
// wrote to stderr, its peak memory, with optional resource limits. The tests that need it
// use the CliProcessTest fixture and exist only in POSIX builds.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace TestSupport {

// The command built beside the tests; empty when unknown.
inline std::string CliProgram() {
#ifdef TARNUTIL_CLI_PATH
  return TARNUTIL_CLI_PATH;
#else
  return "";
#endif
}

// True in builds instrumented by a sanitizer, whose runtime reserves terabytes of address
// space and replaces the allocator, so address-space limits and peak memory mean other
// things there.
inline constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

struct ChildLimits {
  std::optional<std::uint64_t> addressSpaceBytes;  // RLIMIT_AS, as `ulimit -v` sets it
  std::optional<std::uint64_t> fileSizeBytes;      // RLIMIT_FSIZE; SIGXFSZ is ignored
};

struct ChildResult {
  bool exited = false;  // ended by exit(), not by a signal
  int status = -1;      // exit status when exited
  int signal = 0;       // the signal that ended it otherwise
  std::string err;      // everything written to stderr
  long peakRssKiB = 0;  // ru_maxrss of the child
};

// A started child: its pid and the file its stderr goes to.
struct Child {
  pid_t pid = -1;
  std::string errFile;
};

// Starts program with args; stdout goes to /dev/null, stderr to errFile.
inline Child StartChild(const std::string& program, const std::vector<std::string>& args,
                        const std::string& errFile, const ChildLimits& limits = {}) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Child child;
  child.errFile = errFile;
  child.pid = ::fork();
  if (child.pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (limits.addressSpaceBytes) {
      const rlimit limit{rlim_t(*limits.addressSpaceBytes), rlim_t(*limits.addressSpaceBytes)};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    if (limits.fileSizeBytes) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit limit{rlim_t(*limits.fileSizeBytes), rlim_t(*limits.fileSizeBytes)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::dup2(nullFd, 1);
    ::dup2(errFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(errFd);
  ::close(nullFd);
  return child;
}

inline ChildResult WaitChild(const Child& child) {
  ChildResult result;
  int status = 0;
  rusage usage{};
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peakRssKiB = usage.ru_maxrss;
  std::ifstream in(child.errFile, std::ios::binary);
  result.err.assign(std::istreambuf_iterator<char>(in), {});
  return result;
}

inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& errFile, const ChildLimits& limits = {}) {
  return WaitChild(StartChild(program, args, errFile, limits));
}

// What a shell command writes to its standard output, with `failed` added at the end when it
// cannot be started or ends with a status other than 0.
inline std::string ShellOutput(const std::string& command, const std::string& failed) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return failed;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (::pclose(pipe) != 0) text += failed;
  return text;
}

// The fixture of the tests that start the built batch command: each gets an empty folder for
// its files and a file in another folder for the child's stderr, so that listings of the
// first show only what the command left there. Skipped where the build does not know the
// program's path.
class CliProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = CliProgram();
    if (program_.empty()) GTEST_SKIP() << "the path of tarnutil-cli is not known to this build";
  }
  const std::string& Dir() const { return files_.Path(); }
  std::string ErrFile() const { return Join(errors_.Path(), "err.txt"); }
  // Runs the command with args and the given limits, waiting for it to end.
  ChildResult Run(const std::vector<std::string>& args, const ChildLimits& limits = {}) const {
    return RunChild(program_, args, ErrFile(), limits);
  }

  std::string program_;

 private:
  ScopedTempDir files_, errors_;
};

}  // namespace TestSupport

#endif  // _WIN32
