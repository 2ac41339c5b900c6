// Failures under real conditions: refused access (an unprivileged user), a write-protected
// medium (a read-only tmpfs), a full disk (a small tmpfs, a file-size limit), no room for a
// directory entry (a tmpfs out of inodes), no descriptor left, and a disk image that is the tape
// image itself, and a running program as either file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/conditions.h"
#include "support/harness.h"
#include "support/locations.h"
#include "support/tape_model.h"

namespace vespalun::testing {
namespace {

const std::string kTape = block(1, "ABC", 0x99);
const std::string kOld = "an older disk image, longer than ABC";
// What a run left of the disk image: its bytes, or nothing where there is none.
std::optional<std::string> image_in(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  return read_file(path);
}

// nobody is refused what the modes refuse; the opening falls back from reading and writing to
// reading alone.
struct Refusal {
  std::string what;
  std::optional<mode_t> tape;   // the tape image's mode; nothing: no tape image
  std::optional<mode_t> image;  // the disk image's mode (it holds kOld); nothing: none
  mode_t directory;
  std::string output;
  std::optional<std::string> image_after;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.what; }

class FailureRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(FailureRefused, AsAnotherUser) {
  VESPALUN_HOST_BOUND("another user, mounts, limits and descriptors of Linux");
  if (auto why = needs_root()) GTEST_SKIP() << *why;
  const Refusal& c = GetParam();
  TempDir dir;
  if (c.tape) {
    dir.write("game.k7", kTape);
    ::chmod(dir.file("game.k7").c_str(), *c.tape);
  }
  if (c.image) {
    dir.write("game.dsk", kOld);
    ::chmod(dir.file("game.dsk").c_str(), *c.image);
  }
  ::chmod(dir.path().c_str(), c.directory);
  const RunResult result =
      run_vespalun(as_nobody({.input = "game\r", .directory = dir.path()}));
  ::chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exit_status, c.output.ends_with(completion()) ? 0 : 1);
  EXPECT_EQ(image_in(dir.file("game.dsk")), c.image_after);
  if (c.tape) {
    EXPECT_EQ(dir.read("game.k7"), kTape);
  } else {
    EXPECT_FALSE(dir.exists("game.k7"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FailureRefused,
    ::testing::Values(
        Refusal{"read-only tape image", 0444, std::nullopt, 0777, typed() + completion(), "ABC"},
        Refusal{"read-only tape image and disk image", 0444, 0666, 0777, typed() + completion(),
                "ABC"},
        // Never opened for writing alone, which could not be scanned: the old image stays.
        Refusal{"write-only tape image", 0222, 0666, 0777,
                row("Path/File access error", at::open_tape), kOld},
        Refusal{"tape image refused both ways", 0000, 0666, 0777,
                row("Path/File access error", at::open_tape), kOld},
        Refusal{"directory that may not be searched", 0644, 0666, 0666,
                row("Path/File access error", at::open_tape), kOld},
        Refusal{"missing tape image, directory not writable", std::nullopt, std::nullopt, 0555,
                row("Too many files", at::open_tape), std::nullopt},
        Refusal{"read-only disk image", 0644, 0444, 0777,
                row("Path/File access error", at::open_disk), kOld},
        Refusal{"disk image cannot be created", 0644, std::nullopt, 0555,
                row("Too many files", at::open_disk), std::nullopt}));

// A read-only remount of a tmpfs is a write-protected medium.
struct WriteProtected {
  std::string what;
  bool tape;
  enum { none, on_medium, elsewhere } image;  // elsewhere: game.dsk links to a writable file
  std::string output;
  std::optional<std::string> image_after;
};

void PrintTo(const WriteProtected& c, std::ostream* out) { *out << c.what; }

class FailureWriteProtected : public ::testing::TestWithParam<WriteProtected> {};

TEST_P(FailureWriteProtected, OnAReadOnlyMount) {
  VESPALUN_HOST_BOUND("another user, mounts, limits and descriptors of Linux");
  const WriteProtected& c = GetParam();
  TempDir dir;
  const std::string medium = dir.file("medium");
  if (auto why = mount_tmpfs(medium, "size=64k")) GTEST_SKIP() << *why;
  if (c.tape) write_file(medium + "/game.k7", kTape);
  if (c.image == WriteProtected::on_medium) write_file(medium + "/game.dsk", kOld);
  if (c.image == WriteProtected::elsewhere) {
    dir.write("elsewhere.dsk", kOld);
    ::symlink(dir.file("elsewhere.dsk").c_str(), (medium + "/game.dsk").c_str());
  }
  const std::vector<std::string> before = tree(medium);
  if (auto why = remount_read_only(medium)) GTEST_SKIP() << *why;

  const RunResult result = run_vespalun({.input = "game\r", .directory = medium});
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exit_status, c.output.ends_with(completion()) ? 0 : 1);
  EXPECT_EQ(tree(medium), before);
  if (c.tape) {
    EXPECT_EQ(read_file(medium + "/game.k7"), kTape);
  }
  EXPECT_EQ(image_in(c.image == WriteProtected::elsewhere ? dir.file("elsewhere.dsk")
                                                          : medium + "/game.dsk"),
            c.image_after);
}

INSTANTIATE_TEST_SUITE_P(
    Media, FailureWriteProtected,
    ::testing::Values(WriteProtected{"tape image read from it", true, WriteProtected::elsewhere,
                                     typed() + completion(), "ABC"},
                      WriteProtected{"missing tape image", false, WriteProtected::none,
                                     row("Permission denied", at::open_tape), std::nullopt},
                      WriteProtected{"new disk image", true, WriteProtected::none,
                                     row("Permission denied", at::open_disk), std::nullopt},
                      WriteProtected{"existing disk image", true, WriteProtected::on_medium,
                                     row("Permission denied", at::open_disk), kOld}));

// A tmpfs of a few KiB holds the disk image; the tape image lies outside it. The payloads are
// sized against the room left, so that the full disk meets a write while appending, the last
// write at completion, or nothing at all.
struct FullDisk {
  std::string what;
  long beyond_room;  // payload bytes beyond what the disk takes
  std::string output;
};

void PrintTo(const FullDisk& c, std::ostream* out) { *out << c.what; }

class FailureDiskFull : public ::testing::TestWithParam<FullDisk> {};

TEST_P(FailureDiskFull, KeepsWhatWasWrittenAndClosesAtOnce) {
  VESPALUN_HOST_BOUND("another user, mounts, limits and descriptors of Linux");
  const FullDisk& c = GetParam();
  TempDir dir;
  const std::string disk = dir.file("disk");
  if (auto why = mount_tmpfs(disk, "size=8k")) GTEST_SKIP() << *why;
  ::symlink("../tape.k7", (disk + "/game.k7").c_str());
  write_file(disk + "/game.dsk", "");
  struct statvfs room {};
  ASSERT_EQ(::statvfs(disk.c_str(), &room), 0);
  const auto free_bytes = static_cast<long>(room.f_bavail * room.f_frsize);
  ASSERT_GT(free_bytes, 1024);
  const TapeAndImage made = tape_with_payload(static_cast<std::size_t>(free_bytes + c.beyond_room));
  dir.write("tape.k7", made.tape);

  const RunResult result = run_vespalun({.input = "game\r", .directory = disk});
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exit_status, c.output.ends_with(completion()) ? 0 : 1);
  const std::string written = read_file(disk + "/game.dsk");
  EXPECT_EQ(written.size(), std::min<std::size_t>(made.image.size(), free_bytes));
  EXPECT_TRUE(made.image.starts_with(written));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FailureDiskFull,
    ::testing::Values(FullDisk{"while appending", 808, row("Disk full", at::append_payload)},
                      FullDisk{"at completion", 100, row("Disk full", at::close_at_completion)},
                      FullDisk{"exactly full", 0, typed() + completion()}));

// A file-size limit cuts a write short, or refuses it (EFBIG): both are a full disk, and the
// file keeps exactly what the limit let through. An older, longer image is cut first.
struct SizeLimit {
  std::string what;
  std::string limit;  // bytes
  std::string output;
  std::size_t kept;
};

void PrintTo(const SizeLimit& c, std::ostream* out) { *out << c.what; }

class FailureFileSizeLimit : public ::testing::TestWithParam<SizeLimit> {};

TEST_P(FailureFileSizeLimit, IsAFullDisk) {
  VESPALUN_HOST_BOUND("another user, mounts, limits and descriptors of Linux");
  const SizeLimit& c = GetParam();
  TempDir dir;
  const TapeAndImage made = tape_with_payload(1500);
  dir.write("game.k7", made.tape);
  dir.write("game.dsk", std::string(3000, 'o'));
  const RunResult result = run_vespalun(
      {.input = "game\r", .directory = dir.path(), .prefix = {"prlimit", "--fsize=" + c.limit}});
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exit_status, c.output.ends_with(completion()) ? 0 : 1)
      << "ended by signal " << result.signal;
  EXPECT_EQ(dir.read("game.dsk"), made.image.substr(0, c.kept));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FailureFileSizeLimit,
    ::testing::Values(SizeLimit{"short write while appending", "1000",
                                row("Disk full", at::append_payload), 1000},
                      SizeLimit{"refused last write", "1024",
                                row("Disk full", at::close_at_completion), 1024},
                      SizeLimit{"room enough", "1500", typed() + completion(), 1500}));

// A tmpfs with no inode left: the directory takes no further entry.
TEST(FailureNoEntryRoom, CreatingEitherFileIsTooManyFiles) {
  VESPALUN_HOST_BOUND("another user, mounts, limits and descriptors of Linux");
  TempDir dir;
  const std::string none_left = dir.file("none");
  if (auto why = mount_tmpfs(none_left, "size=64k,nr_inodes=1")) GTEST_SKIP() << *why;
  const RunResult tape = run_vespalun({.input = "game\r", .directory = none_left});
  EXPECT_EQ(tape.output, row("Too many files", at::open_tape));
  EXPECT_EQ(tree(none_left), std::vector<std::string>{});

  const std::string one_left = dir.file("one");
  if (auto why = mount_tmpfs(one_left, "size=64k,nr_inodes=2")) GTEST_SKIP() << *why;
  write_file(one_left + "/game.k7", kTape);
  const RunResult image = run_vespalun({.input = "game\r", .directory = one_left});
  EXPECT_EQ(image.output, row("Too many files", at::open_disk));
  EXPECT_EQ(tree(one_left), std::vector<std::string>{"game.k7"});
}

// Four descriptors: standard input, output and error, and the tape image.
TEST(FailureNoDescriptor, OpeningTheDiskImageIsTooManyFiles) {
  VESPALUN_HOST_BOUND("another user, mounts, limits and descriptors of Linux");
  for (const bool exists : {false, true}) {
    TempDir dir;
    dir.write("game.k7", kTape);
    if (exists) dir.write("game.dsk", kOld);
    const RunResult result = run_vespalun(
        {.input = "game\r", .directory = dir.path(), .prefix = {"prlimit", "--nofile=4"}});
    EXPECT_EQ(result.output, row("Too many files", at::open_disk))
        << "disk image exists: " << exists;
    EXPECT_EQ(image_in(dir.file("game.dsk")), exists ? std::optional(kOld) : std::nullopt);
  }
}

// A program that is running: its file may not be opened for writing (ETXTBSY), a sharing
// violation. As the tape image it is read alone; as the disk image it is refused.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& path) : path_(path) {
    std::filesystem::copy_file("/bin/sleep", path);
    ::chmod(path.c_str(), 0755);
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RunningProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Whether the kernel refuses to open it for writing, once it runs.
  bool is_busy() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      const int fd = ::open(path_.c_str(), O_WRONLY);
      if (fd < 0 && errno == ETXTBSY) return true;
      if (fd >= 0) ::close(fd);
      ::poll(nullptr, 0, 10);
    }
    return false;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

TEST(FailureSharing, ARunningProgramIsReadAloneOrRefused) {
  VESPALUN_HOST_BOUND("another user, mounts, limits and descriptors of Linux");
  {
    TempDir dir;
    const RunningProgram program(dir.file("game.k7"));
    if (!program.is_busy()) GTEST_SKIP() << "this kernel lets a running program be written";
    const std::string tape = read_file(dir.file("game.k7"));
    const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
    EXPECT_EQ(result.output, typed() + completion());
    EXPECT_EQ(dir.read("game.dsk"), reference_image(tape));
    EXPECT_EQ(dir.read("game.k7"), tape);
  }
  TempDir dir;
  dir.write("game.k7", kTape);
  const RunningProgram program(dir.file("game.dsk"));
  ASSERT_TRUE(program.is_busy());
  const std::string image = read_file(dir.file("game.dsk"));
  const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
  EXPECT_EQ(result.output, row("Permission denied", at::open_disk));
  EXPECT_EQ(dir.read("game.dsk"), image);
}

// A disk image that is the tape image under another name would be emptied before it is read.
TEST(FailureSameFile, ThroughALinkIsRefusedBeforeAnythingIsWritten) {
  VESPALUN_HOST_BOUND("another user, mounts, limits and descriptors of Linux");
  for (const bool hard : {false, true}) {
    TempDir dir;
    dir.write("game.k7", kTape);
    if (hard) {
      ::link(dir.file("game.k7").c_str(), dir.file("game.dsk").c_str());
    } else {
      ::symlink("game.k7", dir.file("game.dsk").c_str());
    }
    const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
    EXPECT_EQ(result.output, row("Path/File access error", at::open_disk)) << "hard link: " << hard;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(dir.read("game.k7"), kTape) << "hard link: " << hard;
  }
}

// Standard output or standard error going into one of the run's files: the run's texts would
// land in the tape image as it is read, or among the disk image's bytes. Refused at the opening
// that finds it, before anything is cut or scanned; what the dialogue wrote before is the
// redirection's. Input taken from the tape image changes nothing: the name is read first.
struct OutputFile {
  std::string what;
  std::string redirection;  // for sh, in the run's directory
  std::string tape;
  std::optional<std::string> image;  // before the run; nothing: none
  std::string output;                // what the pipe got
  std::string tape_after;
  std::optional<std::string> image_after;
  int status = 1;
};

void PrintTo(const OutputFile& c, std::ostream* out) { *out << c.what; }

class FailureOutputFile : public ::testing::TestWithParam<OutputFile> {};

TEST_P(FailureOutputFile, IsRefusedAtTheOpeningThatFindsIt) {
  const OutputFile& c = GetParam();
  if (c.redirection.ends_with("&-")) VESPALUN_HOST_BOUND("a POSIX shell's closed stream");
  TempDir dir;
  dir.write("game.k7", c.tape);
  if (c.image) dir.write("game.dsk", *c.image);
  // The Windows program redirected by cmd, as on Windows: Wine cannot say which file a handle
  // that a POSIX shell redirected is. Each word in single quotes.
  std::string command = "exec \"$@\" " + c.redirection;
  if (windows_program()) {
    std::vector<std::string> words = launch_words();
    std::string program = "Z:" + words.back();
    std::replace(program.begin(), program.end(), '/', '\\');
    words.back() = "cmd";
    command = "exec";
    for (const std::string& word : words) command += " '" + word + "'";
    command += " /c '" + program + " " + c.redirection + "'";
  }
  const RunResult result = run_vespalun(
      {.input = "game\r", .directory = dir.path(), .prefix = {"sh", "-c", command, "sh"}});
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(dir.read("game.k7"), c.tape_after);
  EXPECT_EQ(image_in(dir.file("game.dsk")), c.image_after);
}

const std::string kIntoImage = row("Path/File access error", at::open_disk);
const std::string kIntoTape = row("Path/File access error", at::open_tape);

INSTANTIATE_TEST_SUITE_P(
    Redirections, FailureOutputFile,
    ::testing::Values(
        OutputFile{"OutputIntoTheDiskImage", ">game.dsk", kTape, kOld, "", kTape, kIntoImage},
        OutputFile{"OutputAppendedToTheDiskImage", ">>game.dsk", kTape, kOld, "", kTape,
                   kOld + kIntoImage},
        OutputFile{"ErrorIntoTheDiskImage", "2>game.dsk", kTape, kOld, kIntoImage, kTape, ""},
        OutputFile{"OutputAppendedToTheTapeImage", ">>game.k7", kTape, std::nullopt, "",
                   kTape + kIntoTape, std::nullopt},
        OutputFile{"ErrorAppendedToTheTapeImage", "2>>game.k7", kTape, std::nullopt, kIntoTape,
                   kTape, std::nullopt},
        OutputFile{"InputFromTheTapeImage", "<game.k7", "game\r" + kTape, std::nullopt,
                   typed() + completion(), "game\r" + kTape, "ABC", 0},
        // A stream closed at the start: the run's own file takes its number, and is no output.
        OutputFile{"ErrorClosed", "2>&-", kTape, kOld, typed() + completion(), kTape, "ABC", 0},
        OutputFile{"OutputAndErrorClosed", ">&- 2>&-", kTape, kOld, "", kTape, "ABC", 0}),
    [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace vespalun::testing
