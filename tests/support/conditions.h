#pragma once

// Real failure conditions for the built binary: another user, small and read-only mounts, and
// errors injected at the system boundary with strace.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace vespalun::testing {

// Why a test that needs root cannot run here, or nothing.
inline std::optional<std::string> needs_root() {
  if (::geteuid() != 0) return "needs root (another user, mounts); run as root to include it";
  return std::nullopt;
}

// A copy of the program that the launch command starts (or of another), which nobody may run,
// whatever the build tree's permissions.
class NobodysBinary {
 public:
  explicit NobodysBinary(const std::filesystem::path& program = launch_words().back()) {
    char name[] = "/tmp/vespalun-bin-XXXXXX";
    if (::mkdtemp(name) == nullptr) return;
    directory_ = name;
    ::chmod(name, 0755);
    path_ = directory_ + "/" + program.filename().string();
    std::error_code error;
    std::filesystem::copy_file(program, path_, error);
    ::chmod(path_.c_str(), 0755);
  }
  ~NobodysBinary() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

// The run of options as nobody, with no groups (root is never refused access), on nobody's
// copy of the program.
inline RunOptions as_nobody(RunOptions options) {
  static const NobodysBinary binary;
  options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  options.program = binary.path();
  return options;
}

// Mounts a tmpfs at directory (created when missing); the reason it could not, or nothing.
// TempDir's destructor unmounts whatever a test left mounted below it.
inline std::optional<std::string> mount_tmpfs(const std::string& directory,
                                              const std::string& options) {
  if (auto why = needs_root()) return why;
  ::mkdir(directory.c_str(), 0777);
  const RunResult mounted =
      run_command({"mount", "-t", "tmpfs", "-o", options, "tmpfs", directory});
  if (mounted.exit_status != 0) return "cannot mount a tmpfs here: " + mounted.output;
  ::chmod(directory.c_str(), 0777);
  return std::nullopt;
}

inline std::optional<std::string> remount_read_only(const std::string& directory) {
  const RunResult remounted = run_command({"mount", "-o", "remount,ro", directory});
  if (remounted.exit_status != 0) return "cannot remount read-only: " + remounted.output;
  return std::nullopt;
}

// A Unix socket bound at path; the socket itself is let go, its entry stays.
inline bool make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A file of size bytes that holds data only where given; the rest is a hole of 0x00.
inline bool make_sparse(const std::string& path, off_t size,
                        const std::vector<std::pair<off_t, std::string>>& pieces) {
  if (::truncate(path.c_str(), 0) != 0 && errno != ENOENT) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = ::ftruncate(::fileno(file), size) == 0;
  for (const auto& [offset, bytes] : pieces) {
    ok = ok && ::pwrite(::fileno(file), bytes.data(), bytes.size(), offset) ==
                   static_cast<ssize_t>(bytes.size());
  }
  return std::fclose(file) == 0 && ok;
}

// One error that strace puts in place of a system call: the when-th call (0: every call).
struct Injection {
  std::string syscall;
  std::string error;
  int when = 0;          // 0: every call; else the when-th call
  bool onwards = false;  // and every call after it
};

// strace on the system calls that name one of paths (absolute, as the binary opens them),
// each call logged with the paths of its descriptors, the injections made.
inline std::vector<std::string> strace_prefix(const std::string& log,
                                              const std::vector<std::string>& paths,
                                              const std::vector<Injection>& injections) {
  std::vector<std::string> prefix = {"strace", "-f", "-y", "-o", log};
  for (const std::string& path : paths) {
    prefix.push_back("-P");
    prefix.push_back(path);
  }
  for (const Injection& injection : injections) {
    std::string argument = "inject=" + injection.syscall + ":error=" + injection.error;
    if (injection.when > 0)
      argument += ":when=" + std::to_string(injection.when) + (injection.onwards ? "+" : "");
    prefix.push_back("-e");
    prefix.push_back(argument);
  }
  return prefix;
}

// One logged system call: its name, the path of its descriptor or its path argument, what it
// returned (-1 for an error) and whether strace injected that error.
struct LoggedCall {
  std::string name;
  std::string path;
  long long result = 0;
  bool injected = false;
};

namespace strace_log {

inline bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "name(" with an optional "pid " before it, then the path of the first argument: fd<path>,
// or AT_FDCWD<dir>, "path". False where the line is no call.
inline bool parse_call(const std::string& line, std::string& name, std::string& path) {
  std::size_t at = 0;
  while (at < line.size() && is_digit(line[at])) ++at;
  if (at > 0) {
    const std::size_t digits = at;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == digits) at = 0;  // the name itself began with digits
  }
  const std::size_t name_start = at;
  while (at < line.size() && is_word(line[at])) ++at;
  if (at == name_start || at >= line.size() || line[at] != '(') return false;
  name = line.substr(name_start, at - name_start);
  ++at;
  path.clear();
  if (at < line.size() && is_digit(line[at])) {
    std::size_t digits_end = at;
    while (digits_end < line.size() && is_digit(line[digits_end])) ++digits_end;
    const std::size_t close = line.find('>', digits_end);
    if (digits_end < line.size() && line[digits_end] == '<' && close != std::string::npos)
      path = line.substr(digits_end + 1, close - digits_end - 1);
  } else {
    std::size_t upper_end = at;
    while (upper_end < line.size() && (std::isupper(static_cast<unsigned char>(line[upper_end])) ||
                                       line[upper_end] == '_'))
      ++upper_end;
    const std::size_t close = line.find('>', upper_end);
    if (upper_end > at && upper_end < line.size() && line[upper_end] == '<' &&
        close != std::string::npos && line.compare(close + 1, 3, ", \"") == 0) {
      const std::size_t quote = line.find('"', close + 4);
      if (quote != std::string::npos) path = line.substr(close + 4, quote - close - 4);
    }
  }
  return true;
}

// What follows a ")": blanks, "= ", the number, an optional <path>, an optional
// " ERRNO (text)" and an optional " (INJECTED)", up to the end of the line.
inline bool parse_result_at(const std::string& line, std::size_t at, long long& result) {
  std::size_t i = at + 1;
  const std::size_t blanks = i;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == blanks || line.compare(i, 2, "= ") != 0) return false;
  i += 2;
  const std::size_t number = i;
  if (i < line.size() && line[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < line.size() && is_digit(line[i])) ++i;
  if (i == digits) return false;
  result = std::stoll(line.substr(number, i - number));
  if (i < line.size() && line[i] == '<') {
    const std::size_t close = line.find('>', i);
    if (close == std::string::npos) return false;
    i = close + 1;
  }
  if (i + 1 < line.size() && line[i] == ' ' && line.compare(i, 11, " (INJECTED)") != 0) {
    std::size_t j = i + 1;
    const std::size_t code = j;
    while (j < line.size() && (std::isupper(static_cast<unsigned char>(line[j])) || is_digit(line[j])))
      ++j;
    if (j == code || line.compare(j, 2, " (") != 0) return false;
    const std::size_t close = line.find(')', j + 2);
    if (close == std::string::npos) return false;
    i = close + 1;
  }
  if (line.compare(i, std::string::npos, " (INJECTED)") == 0) i = line.size();
  return i == line.size();
}

inline bool parse_result(const std::string& line, long long& result) {
  for (std::size_t at = line.find(')'); at != std::string::npos; at = line.find(')', at + 1)) {
    if (parse_result_at(line, at, result)) return true;
  }
  return false;
}

}  // namespace strace_log

inline std::vector<LoggedCall> read_strace_log(const std::string& text) {
  // [pid] name(fd<path>, ... or name(AT_FDCWD<dir>, "path", ... ) = result
  std::vector<LoggedCall> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    LoggedCall call;
    if (!strace_log::parse_call(line, call.name, call.path) ||
        !strace_log::parse_result(line, call.result))
      continue;
    call.injected = line.find("(INJECTED)") != std::string::npos;
    calls.push_back(std::move(call));
  }
  return calls;
}

// A tape image of data blocks whose payloads, back to back, are image: count bytes in blocks of
// 256 (the last one shorter), each block after a few bytes of filler.
struct TapeAndImage {
  std::string tape;
  std::string image;
};

inline TapeAndImage tape_with_payload(std::size_t count) {
  TapeAndImage made;
  for (std::size_t i = 0; i < count; ++i) made.image += static_cast<char>((i * 7 + i / 256) % 251);
  for (std::size_t at = 0; at < count; at += 256) {
    made.tape += std::string("\x00\x12", 2);
    made.tape += block(1, std::string_view(made.image).substr(at, 256), 0x5A);
  }
  return made;
}

// Files anywhere, by absolute path (TempDir's own helpers take names within it).
inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below root, as paths relative to it, sorted; directories end with a slash.
inline std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory() && !entry.is_symlink()) name += '/';
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vespalun::testing
