#pragma once

// vespalun-batch run as a process: its arguments, standard output and standard error apart,
// standard input a pipe that stays open (a read of it would never end) unless it is given.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/conditions.h"
#include "support/harness.h"

namespace vespalun::testing {

// vespalun-batch beside the vespalun under test: the native build's, or the one of the build
// that VESPALUN_LAUNCH starts (vespalun-batch.exe under Wine, a cross build's under qemu).
inline std::string batch_program() {
  if (std::getenv("VESPALUN_LAUNCH") == nullptr && std::getenv("VESPALUN_LAUNCH_FILE") == nullptr)
    return VESPALUN_BATCH_BINARY;
  const std::filesystem::path vespalun = launch_words().back();
  // qemu-i386 (7.2) never comes back from a dynamic program's first pthread_create: there, the
  // build's static program, the one of its .tar.gz.
  const std::filesystem::path folder =
      emulator() == "qemu-i386" ? vespalun.parent_path() / "static" : vespalun.parent_path();
  return (folder / (windows_program() ? "vespalun-batch.exe" : "vespalun-batch")).string();
}

struct BatchResult {
  std::string output;
  std::string error;
  int exit_status = -1;  // -1 when it did not exit by itself
};

struct BatchOptions {
  std::string directory{};               // the working directory
  std::optional<std::string> input{};    // standard input's bytes, then its end; else held open
  std::vector<std::string> prefix{};     // setpriv and its arguments, say
  std::string program{};                 // another copy of the program; empty: batch_program()
  std::chrono::seconds timeout{120};  // then it is killed
};

inline std::string read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
  return bytes;
}

inline BatchResult run_batch(const std::vector<std::string>& arguments,
                             const BatchOptions& options) {
  std::vector<std::string> words = options.prefix;
  const std::vector<std::string> launch =
      launch_words(options.program.empty() ? batch_program() : options.program);
  words.insert(words.end(), launch.begin(), launch.end());
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  char out_name[] = "/tmp/vespalun-batch-out-XXXXXX";
  char error_name[] = "/tmp/vespalun-batch-err-XXXXXX";
  const int out = ::mkstemp(out_name);
  const int error = ::mkstemp(error_name);
  int in[2];
  if (out < 0 || error < 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("files");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out, 1);
    ::dup2(error, 2);
    ::close_range(3, ~0U, 0);
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (options.input) {
    std::size_t at = 0;
    while (at < options.input->size()) {
      const ssize_t wrote = ::write(in[1], options.input->data() + at, options.input->size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    ::close(in[1]);
  }
  BatchResult result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!options.input) ::close(in[1]);
  if (status != -1 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  ::lseek(out, 0, SEEK_SET);
  ::lseek(error, 0, SEEK_SET);
  result.output = read_all(out);
  result.error = read_all(error);
  ::close(out);
  ::close(error);
  ::unlink(out_name);
  ::unlink(error_name);
  // The Windows program ends its lines as Windows does.
  if (windows_program()) {
    for (std::string* text : {&result.output, &result.error}) {
      std::string plain;
      for (std::size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
        plain += (*text)[i];
      }
      *text = plain;
    }
  }
  return result;
}

inline std::vector<std::string> batch_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A tape image of blocks blocks, data and others, from seed.
inline std::string random_tape(std::mt19937& random, int blocks) {
  std::string tape;
  for (int i = 0; i < blocks; ++i) {
    const std::size_t length = 1 + random() % 256;
    std::string payload(length, '\0');
    for (char& c : payload) c = static_cast<char>(random());
    tape += std::string(random() % 8, '\x55');  // filler between blocks
    tape += block(random() % 4 == 0 ? 0 : 1, payload, static_cast<std::uint8_t>(random()));
  }
  return tape;
}

}  // namespace vespalun::testing
