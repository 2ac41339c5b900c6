// Runs that meet another's hold on their files: a lock taken and let go while runs start, a
// refusal of the tape image's first opening, file systems without flock or without any lock,
// a disk image that is the tape image while the looks at its name fail, files held by other
// runs, a crowd on one name and a link to nowhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/conditions.h"
#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

const std::string kTape = block(1, std::string(200, 'a')) + block(1, std::string(100, 'b'));
const std::string kImage = std::string(200, 'a') + std::string(100, 'b');
const std::string kOld = "the image of another run";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Another process's lock of the open file description, as a run without flock takes it.
class DescriptionLock {
 public:
  DescriptionLock(const std::string& path, short type)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~DescriptionLock() { ::close(fd_); }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Another run taking the tape image for itself and letting it go, over and over: each run
// completes, or is refused at the tape image's opening; none ever cuts the image it finds.
TEST(RunsMeetLockRace, ATapeLockedOnAndOffNeverCostsTheOldImage) {
  VESPALUN_HOST_BOUND("the POSIX host's locks, traced with strace");
  TempDir dir;
  dir.write("game.k7", kTape);
  std::atomic<bool> done{false};
  std::thread other([&] {
    const int fd = ::open(dir.file("game.k7").c_str(), O_RDONLY | O_CLOEXEC);
    while (!done) {
      ::flock(fd, LOCK_EX);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      ::flock(fd, LOCK_UN);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ::close(fd);
  });
  int completed = 0;
  int refused = 0;
  for (int i = 0; i < 150; ++i) {
    dir.write("game.dsk", kOld);
    const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
    if (result.output == typed() + completion()) {
      ++completed;
      EXPECT_EQ(dir.read("game.dsk"), kImage) << "run " << i;
    } else {
      ++refused;
      EXPECT_EQ(result.output, row("Permission denied", at::open_tape)) << "run " << i;
      EXPECT_EQ(dir.read("game.dsk"), kOld) << "run " << i;
    }
  }
  done = true;
  other.join();
  EXPECT_EQ(dir.read("game.k7"), kTape);
  RecordProperty("completed", completed);
  RecordProperty("refused", refused);
}

// The tape image's opening for reading and writing refused once (another run's mandatory
// lock, gone by the next opening): it is read alone, never opened for writing alone.
TEST(RunsMeetLockRace, ATapeRefusedAtItsFirstOpeningIsReadAlone) {
  VESPALUN_HOST_BOUND("the POSIX host's locks, traced with strace");
  TempDir dir;
  dir.write("game.k7", kTape);
  dir.write("game.dsk", kOld);
  const std::string log = dir.file("strace.log");
  const RunResult result =
      run_vespalun({.input = "game\r",
                    .directory = dir.path(),
                    .prefix = strace_prefix(log, {dir.file("game.k7")}, {{"openat", "EAGAIN", 1}})});
  EXPECT_EQ(result.output, typed() + completion());
  EXPECT_EQ(dir.read("game.dsk"), kImage);
  std::vector<std::string> openings;
  for (const std::string& line : lines_of(read_file(log))) {
    if (line.find("openat(") != std::string::npos) openings.push_back(line);
  }
  ASSERT_EQ(openings.size(), 2u);
  EXPECT_NE(openings[0].find("O_RDWR"), std::string::npos) << openings[0];
  EXPECT_NE(openings[1].find("O_RDONLY"), std::string::npos) << openings[1];
}

// A file system without flock: a lock of the open file description holds the files instead.
TEST(RunsMeetWithoutFlock, LocksOfTheOpenFileDescriptionHoldTheFiles) {
  VESPALUN_HOST_BOUND("the POSIX host's locks, traced with strace");
  struct Case {
    std::string what;
    std::string locked;  // the file another run holds, if any
    short type;
    std::string output;
    std::string image;
  };
  for (const Case& c : {Case{"no other run", "", F_RDLCK, typed() + completion(), kImage},
                        Case{"a reader of the tape", "game.k7", F_RDLCK, typed() + completion(),
                             kImage},
                        Case{"a writer of the tape", "game.k7", F_WRLCK,
                             row("Permission denied", at::open_tape), kOld},
                        Case{"a reader of the image", "game.dsk", F_RDLCK,
                             row("Permission denied", at::open_disk), kOld}}) {
    TempDir dir;
    dir.write("game.k7", kTape);
    dir.write("game.dsk", kOld);
    std::optional<DescriptionLock> other;
    if (!c.locked.empty()) {
      other.emplace(dir.file(c.locked), c.type);
      ASSERT_TRUE(other->locked()) << c.what;
    }
    const std::string log = dir.file("strace.log");
    const RunResult result = run_vespalun(
        {.input = "game\r",
         .directory = dir.path(),
         .prefix = strace_prefix(log, {dir.file("game.k7"), dir.file("game.dsk")},
                                 {{"flock", "ENOLCK", 0}})});
    EXPECT_EQ(result.output, c.output) << c.what;
    EXPECT_EQ(dir.read("game.dsk"), c.image) << c.what;
    EXPECT_NE(read_file(log).find("F_OFD_SETLK"), std::string::npos) << c.what;
  }
}

// Neither flock nor locks of the open file description: the run goes on without a hold.
TEST(RunsMeetWithoutFlock, NoLocksAtAllAndTheRunGoesOn) {
  VESPALUN_HOST_BOUND("the POSIX host's locks, traced with strace");
  TempDir dir;
  dir.write("game.k7", kTape);
  dir.write("game.dsk", kOld);
  const std::string log = dir.file("strace.log");
  std::vector<std::string> prefix = strace_prefix(
      log, {dir.file("game.k7"), dir.file("game.dsk")}, {{"flock", "ENOLCK", 0}});
  // Each file's third fcntl is its lock, after F_GETFL and F_SETFL.
  prefix.insert(prefix.end(), {"-e", "inject=fcntl:error=EINVAL:when=3+3"});
  const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path(),
                                         .prefix = prefix});
  EXPECT_EQ(result.output, typed() + completion());
  EXPECT_EQ(dir.read("game.dsk"), kImage);
  const std::string text = read_file(log);
  std::size_t refused_locks = 0;
  for (const std::string& line : lines_of(text)) {
    if (line.find("F_OFD_SETLK") != std::string::npos && line.find("(INJECTED)") != std::string::npos)
      ++refused_locks;
  }
  EXPECT_EQ(refused_locks, 2u) << text;
}

// A flock interrupted at every call is asked again a bounded number of times, never for ever.
TEST(RunsMeetWithoutFlock, AFlockInterruptedAtEveryCallEnds) {
  VESPALUN_HOST_BOUND("the POSIX host's locks, traced with strace");
  TempDir dir;
  dir.write("game.k7", kTape);
  dir.write("game.dsk", kOld);
  const RunResult result =
      run_vespalun({.input = "game\r",
                    .directory = dir.path(),
                    .prefix = strace_prefix(dir.file("strace.log"), {dir.file("game.k7")},
                                            {{"flock", "EINTR", 0}}),
                    .timeout = std::chrono::seconds(20)});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.output, row("Path/File access error", at::open_tape));
  EXPECT_EQ(dir.read("game.dsk"), kOld);
}

// A disk image hard-linked to its tape image, on a file system without flock, while each look
// at a file's name or descriptor fails in turn: never converted over itself.
TEST(RunsMeetSameFile, ALookThatFailsNeverLetsTheTapeBeWrittenOverItself) {
  VESPALUN_HOST_BOUND("the POSIX host's locks, traced with strace");
  VESPALUN_EMULATOR_BOUND_ON("qemu-i386", "i686's C library looks at a file with statx");
  TempDir dir;
  dir.write("game.k7", kTape);
  ASSERT_EQ(::link(dir.file("game.k7").c_str(), dir.file("game.dsk").c_str()), 0);
  const std::vector<std::string> paths = {dir.file("game.k7"), dir.file("game.dsk")};
  const std::string log = dir.file("strace.log");
  const auto looks = [&] {
    const std::vector<LoggedCall> calls = read_strace_log(read_file(log));
    return std::count_if(calls.begin(), calls.end(),
                         [](const LoggedCall& call) { return call.name == "newfstatat"; });
  };
  run_vespalun({.input = "game\r",
                .directory = dir.path(),
                .prefix = strace_prefix(log, paths, {{"flock", "ENOLCK", 0}})});
  const auto count = looks();
  ASSERT_GE(count, 4);
  for (int when = 0; when <= count; ++when) {
    std::vector<Injection> injections = {{"flock", "ENOLCK", 0}};
    if (when > 0) injections.push_back({"newfstatat", "EIO", when});
    const RunResult result = run_vespalun(
        {.input = "game\r", .directory = dir.path(), .prefix = strace_prefix(log, paths, injections)});
    EXPECT_EQ(result.exit_status, 1) << "look " << when;
    EXPECT_TRUE(result.output.starts_with(typed()) && result.output.find(" in module ") != std::string::npos)
        << "look " << when << ": " << result.output;
    EXPECT_EQ(dir.read("game.k7"), kTape) << "look " << when;
    if (when == 0) {
      EXPECT_EQ(result.output, row("Path/File access error", at::open_disk));
    }
  }
}

// Another run's hold on a file, as flock(2) takes it.
class Held {
 public:
  Held(const std::string& path, int operation) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, operation | LOCK_NB);
  }
  ~Held() { ::close(fd_); }

 private:
  int fd_;
};

TEST(RunsMeetHeld, AFileHeldByAnotherRunIsASharingViolation) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  TempDir dir;
  dir.write("game.k7", kTape);
  dir.write("game.dsk", "an image being written");
  {
    Held image(dir.file("game.dsk"), LOCK_EX);
    const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
    EXPECT_EQ(result.output, row("Permission denied", at::open_disk));
    EXPECT_EQ(dir.read("game.dsk"), "an image being written") << "nothing is cut or written";
  }
  {
    Held tape(dir.file("game.k7"), LOCK_EX);
    const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
    EXPECT_EQ(result.output, row("Permission denied", at::open_tape));
    EXPECT_EQ(dir.read("game.dsk"), "an image being written");
  }
  {
    Held tape(dir.file("game.k7"), LOCK_SH);  // another run reading the same tape
    const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
    EXPECT_EQ(result.output, prompt() + "game\r\n" + completion());
    EXPECT_EQ(dir.read("game.dsk"), kImage);
  }
}

// A first run slowed down in its writes, a second on the same name while the first writes:
// the second is refused before it cuts anything, the first completes with its own image.
TEST(RunsMeetHeld, ASecondRunNeverCutsTheImageOfTheFirst) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  TempDir dir;
  std::string tape;
  for (int i = 0; i < 8; ++i) tape += block(1, std::string(256, static_cast<char>('a' + i)));
  dir.write("game.k7", tape);
  RunResult first;
  std::thread slow([&] {
    first = run_vespalun({.input = "game\r",
                          .directory = dir.path(),
                          .prefix = {"strace", "-f", "-o", "/dev/null", "-e",
                                     "inject=write:delay_exit=300000"}});
  });
  while (!dir.exists("game.dsk")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const RunResult second = run_vespalun({.input = "game\r", .directory = dir.path()});
  slow.join();
  EXPECT_EQ(second.output, row("Permission denied", at::open_disk));
  EXPECT_EQ(first.output, prompt() + "game\r\n" + completion());
  std::string image;
  for (int i = 0; i < 8; ++i) image += std::string(256, static_cast<char>('a' + i));
  EXPECT_EQ(dir.read("game.dsk"), image);
}

// A crowd of runs at once on a name whose files are missing: each one completes or is refused
// by another's hold; none meets the creation of another as a failure.
TEST(RunsMeetHeld, ACrowdCreatingOneFile) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  for (const bool tape_exists : {true, false}) {
    TempDir dir;
    if (tape_exists) dir.write("game.k7", kTape);
    std::vector<RunResult> results(32);
    std::vector<std::thread> runs;
    for (RunResult& result : results) {
      runs.emplace_back([&] { result = run_vespalun({.input = "game\r", .directory = dir.path()}); });
    }
    for (std::thread& run : runs) run.join();
    int completed = 0;
    for (const RunResult& result : results) {
      EXPECT_EQ(result.exit_status, result.output == prompt() + "game\r\n" + completion() ? 0 : 1);
      if (!tape_exists) {
        EXPECT_EQ(result.output, prompt() + "game\r\nFichier non trouve\r\n");
        continue;
      }
      if (result.output == prompt() + "game\r\n" + completion()) {
        ++completed;
      } else {
        EXPECT_EQ(result.output, row("Permission denied", at::open_disk));
      }
    }
    if (tape_exists) {
      EXPECT_GE(completed, 1);
      EXPECT_EQ(dir.read("game.dsk"), kImage);
    } else {
      EXPECT_EQ(dir.read("game.k7"), "");
      EXPECT_FALSE(dir.exists("game.dsk"));
    }
  }
}

// A disk image name that is a link to nowhere: the link's target is made, once.
TEST(RunsMeetHeld, ALinkToNowhereGetsItsTargetMade) {
  VESPALUN_HOST_BOUND("Linux processes: memory limits, signals, locks between runs");
  TempDir dir;
  dir.write("game.k7", kTape);
  ::symlink("made.dsk", dir.file("game.dsk").c_str());
  const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
  EXPECT_EQ(result.output, prompt() + "game\r\n" + completion());
  EXPECT_EQ(dir.read("made.dsk"), kImage);
}

}  // namespace
}  // namespace vespalun::testing
