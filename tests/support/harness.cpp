/*
 * Runs a program for a test with its streams redirected, and manages the temporary directories
 * such runs work in. Both public ways to start a program end in one function, which forks, feeds
 * the input while it collects standard output and standard error as one text, and reaps the child.
 * The program's command comes from the environment or else from the build, so the same tests can
 * run it directly or through an emulator.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace vespalun::testing {
namespace {

// The pointers lead into the strings of words, which must outlive the result and stay unchanged
// until the exec. The null at the end is what execvp stops at.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Failures while setting up throw; those after the fork show in the result. When input_null is set
// it wins over input_from_file.
RunResult run(std::vector<std::string> words, const std::string& input, bool input_from_file,
              bool input_null, std::string_view directory, std::chrono::milliseconds timeout) {
  int out[2];
  // Close-on-exec keeps the original ends out of the program; the copies that dup2 makes in the
  // child do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // From here on -1 means that this end is not open, and in[1] also tells the loop whether there
  // is input left to feed.
  int in[2] = {-1, -1};
  std::string input_path;
  if (!input_null && !input_from_file && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (input_from_file) {
    char name[] = "/tmp/vespalun-input-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    if (::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
      throw std::runtime_error("write input");
    ::close(fd);
    // The child opens the file again by name and so reads from its start; the name also serves to
    // delete it at the end.
    input_path = name;
  }
  // Made before the fork: when the test has other threads, the child may call only
  // async-signal-safe functions until the exec, and allocating memory is not one.
  const std::string where(directory);
  std::vector<char*> argv = argv_of(words);

  const pid_t child = ::fork();
  if (child == 0) {
    int stdin_fd = -1;
    if (input_null) stdin_fd = ::open("/dev/null", O_RDONLY);
    else if (input_from_file) stdin_fd = ::open(input_path.c_str(), O_RDONLY);
    else stdin_fd = in[0];
    ::dup2(stdin_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    // Only the three standard streams: a descriptor inherited from the test runner (ctest keeps
    // its log open) would count against a descriptor limit that a test sets.
    ::close_range(3, ~0U, 0);
    // The test process ignores SIGPIPE (below); the run must not inherit that.
    ::signal(SIGPIPE, SIG_DFL);
    ::setpgid(0, 0);
    // Status 126 tells a failed change of directory, 127 a program that could not be started.
    if (!where.empty() && ::chdir(where.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent keeps only its own ends. A write end of out left open here would hide the end of
  // the output, and a read end of in would keep a write to a finished child from failing.
  if (in[0] >= 0) ::close(in[0]);

  // Feed the input in full, then close it, while collecting the output.
  std::size_t fed = 0;
  // A blocking write larger than the room in the pipe could wait on a child that is itself waiting
  // for its output to be read.
  if (in[1] >= 0) ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  if (in[1] >= 0 && input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  RunResult result;
  // One deadline covers the whole run, however many waits it takes.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool output_open = true;
  ::signal(SIGPIPE, SIG_IGN);
  // Ends when every holder of the output pipe has closed it, so a background process that outlives
  // the child keeps the loop going until the deadline.
  while (output_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The negative pid reaches the child's whole process group, made by setpgid, so programs
      // started by a shell or strace prefix are killed too.
      result.timed_out = true;
      ::kill(-child, SIGKILL);
      break;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    const int count = in[1] >= 0 ? 2 : 1;
    // With 2500 ms left this waits at most 1000 ms before the deadline is looked at again. An
    // interrupted wait leaves both revents at 0 and the loop goes round.
    if (::poll(fds, count, static_cast<int>(std::min<long>(left.count(), 1000))) < 0 && errno != EINTR)
      break;
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(in[1], input.data() + fed, input.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      // A program that stops reading early is no error: the rest of the input is dropped and the
      // pipe closed.
      if (put < 0 && errno != EAGAIN) fed = input.size();
      if (fed == input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
    // A hang-up may come without POLLIN; the read then returns 0, which ends the loop.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got > 0) result.output.append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) output_open = false;
    }
  }
  // Still open when the loop ended before all input was fed.
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Just one of the two applies: a run killed at the deadline reports signal 9 and leaves
  // exit_status as it was.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (!input_path.empty()) ::unlink(input_path.c_str());
  return result;
}

}  // namespace

std::string binary_path() { return VESPALUN_BINARY; }

// VESPALUN_LAUNCH goes first, then the first line of the file named by VESPALUN_LAUNCH_FILE, then
// the built binary. The program must be the last word: with "qemu-i386 /b/vespalun" and program
// "/tmp/x" the result is qemu-i386 and /tmp/x. Words split at white space without regard to
// quotes.
std::vector<std::string> launch_words(std::string_view program) {
  const char* launch = std::getenv("VESPALUN_LAUNCH");
  std::string command = launch != nullptr ? launch : "";
  // A cross build writes its command into a file of its own when it is configured.
  if (const char* file = std::getenv("VESPALUN_LAUNCH_FILE"); launch == nullptr && file != nullptr) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error(std::string("cannot read the launch command in ") + file);
    std::getline(in, command);
  }
  std::vector<std::string> words;
  std::istringstream split(command);
  for (std::string word; split >> word;) words.push_back(word);
  if (words.empty()) words.push_back(binary_path());
  if (!program.empty()) words.back() = program;
  return words;
}

bool windows_program() { return launch_words().back().ends_with(".exe"); }

// Gives the file name alone, so /usr/bin/qemu-i386 becomes qemu-i386; empty for a direct launch or
// another launcher.
std::string emulator() {
  const std::vector<std::string> words = launch_words();
  if (words.size() < 2) return {};
  const std::string first = std::filesystem::path(words.front()).filename().string();
  return first.starts_with("qemu-") ? first : std::string{};
}

RunResult run_vespalun(const RunOptions& options) {
  std::vector<std::string> words = options.prefix;
  // A sanitized build's leak checker cannot work under ptrace and would fail every traced run.
  if (const auto strace = std::find(words.begin(), words.end(), "strace"); strace != words.end()) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options_value = std::string(sanitizer != nullptr ? sanitizer : "");
    // Placed right after strace because its options must precede the traced command. The setting
    // goes last, since a later value overrides an earlier one in ASAN_OPTIONS.
    words.insert(std::next(strace), {"-E", "ASAN_OPTIONS=" + options_value + ":detect_leaks=0"});
  }
  const std::vector<std::string> launch = launch_words(options.program);
  words.insert(words.end(), launch.begin(), launch.end());
  return run(words, options.input, options.input_from_file, false, options.directory,
             options.timeout);
}

// The command reads from /dev/null and is killed after 60 seconds.
RunResult run_command(const std::vector<std::string>& argv, std::string_view directory) {
  return run(argv, {}, false, true, directory, std::chrono::seconds(60));
}

TempDir::TempDir() {
  char name[] = "/tmp/vespalun-test-XXXXXX";
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = name;
  ::chmod(path_.c_str(), 0777);  // runs as another user may need to reach it
}

TempDir::~TempDir() {
  // Anything a test mounted below it, innermost first, even where the test failed half-way.
  std::vector<std::string> mounts;
  // The fifth field of each line is the mount point. Mounts must go before remove_all, which would
  // otherwise descend into them.
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    // The added slash keeps out a sibling directory whose name merely begins with this one's.
    if (mount_point == path_ || mount_point.starts_with(path_ + "/")) mounts.push_back(mount_point);
  }
  // A mount inside another has the longer path, so sorting by length puts it first.
  std::sort(mounts.begin(), mounts.end(), [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  for (const std::string& mount_point : mounts) ::umount2(mount_point.c_str(), MNT_DETACH);
  // Errors are dropped because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::string TempDir::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file(name));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool TempDir::exists(std::string_view name) const {
  struct stat status {};
  return ::lstat(file(name).c_str(), &status) == 0;
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vespalun::testing
