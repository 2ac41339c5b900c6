#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/tape_bytes.h"

// The built program run as a process, for the end-to-end tests; POSIX only.
namespace vespalun::testing {

// The built binary under test.
std::string binary_path();
// The command that starts it: the binary itself, or the words of VESPALUN_LAUNCH where that is
// set, the program last (the Windows build under Wine, through the build's prefix and server:
// "bash cmake/wine.sh BUILD/wineprefix run /path/vespalun.exe"), or the words of the first line
// of the file VESPALUN_LAUNCH_FILE names (a cross build's: "qemu-s390x -L /usr/s390x-linux-gnu
// /path/vespalun"). With a program given, that copy of it in place of the last word.
std::vector<std::string> launch_words(std::string_view program = {});
// Whether the program under test is the Windows one (vespalun.exe, under Wine).
bool windows_program();

// The first line of a test that only this host can pass: what Wine cannot show, or bytes that
// only the POSIX host gives. Against vespalun.exe the test skips itself, saying why; every other
// test runs against both programs.
#define VESPALUN_HOST_BOUND(reason) \
  if (::vespalun::testing::windows_program()) GTEST_SKIP() << "host-bound: " << (reason)

// The emulator that runs the program under test (qemu-i386, qemu-s390x...), from the launch
// command; empty where there is none.
std::string emulator();

// The first line of a test that the program cannot pass under qemu-user (or under that one
// emulator alone), with the reason: there the test skips itself, saying why.
#define VESPALUN_EMULATOR_BOUND(reason) \
  if (!::vespalun::testing::emulator().empty()) GTEST_SKIP() << "emulator-bound: " << (reason)
#define VESPALUN_EMULATOR_BOUND_ON(name, reason) \
  if (::vespalun::testing::emulator() == (name)) GTEST_SKIP() << "emulator-bound: " << (reason)

struct RunOptions {
  std::string input{};               // standard input's bytes
  bool input_from_file = false;      // a regular file rather than a pipe
  std::string directory{};           // working directory; empty: the test's own
  std::vector<std::string> prefix{}; // a wrapper such as strace or setpriv, with its arguments
  std::string program{};             // another copy of the program to launch; empty: the built one
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

struct RunResult {
  std::string output;     // everything written to standard output
  int exit_status = -1;   // -1 when the process did not exit normally
  int signal = 0;         // the signal that ended it, if any
  bool timed_out = false;
};

// Runs vespalun with standard output and standard error captured into a pipe.
RunResult run_vespalun(const RunOptions& options);
// Runs any command the same way (standard input from /dev/null); for setup and checks.
RunResult run_command(const std::vector<std::string>& argv, std::string_view directory = {});

// A fresh directory under /tmp, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;  // path() + "/" + name
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;  // throws when missing
  bool exists(std::string_view name) const;
  std::vector<std::string> entries() const;  // the names in path(), sorted

 private:
  std::string path_;
};

}  // namespace vespalun::testing
