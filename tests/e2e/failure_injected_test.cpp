// Each errno that a file operation can meet, injected by strace at the system boundary, and the
// row it is reported with: the host's answers and the failure tables of each step, row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/conditions.h"
#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

const TapeAndImage kConversion = tape_with_payload(1500);  // two writes while appending, one last
const std::string kOld = "an older disk image, longer than the new one will be at first";

enum class Target { tape, image };
enum class Setup { both, no_tape, no_image, empty_tape };
// What the disk image holds afterwards (first_write: the 512 bytes of the first write alone).
enum class Image { old, none, empty, full, first_write };

struct Injected {
  std::string syscall;
  std::string error;
  int when;  // 0: every call
  Target target;
  Setup setup;
  std::string message;  // empty: the conversion completes
  std::string_view location;
  Image image;
  bool onwards = false;  // every call from the when-th on
};

void PrintTo(const Injected& c, std::ostream* out) {
  *out << c.syscall << " " << c.error;
  if (c.when > 0) *out << " at call " << c.when << (c.onwards ? " onwards" : "");
  *out << (c.target == Target::tape ? " on the tape image" : " on the disk image")
       << (c.setup == Setup::no_tape      ? ", none yet"
           : c.setup == Setup::no_image   ? ", no disk image"
           : c.setup == Setup::empty_tape ? ", empty"
                                          : "");
}

class FailureInjected : public ::testing::TestWithParam<Injected> {};

TEST_P(FailureInjected, GivesItsRow) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  const Injected& c = GetParam();
  if (c.syscall == "newfstatat") {
    VESPALUN_EMULATOR_BOUND_ON("qemu-i386", "i686's C library looks at a file with statx");
  }
  TempDir dir;
  if (c.setup != Setup::no_tape)
    dir.write("game.k7", c.setup == Setup::empty_tape ? "" : kConversion.tape);
  if (c.setup != Setup::no_image) dir.write("game.dsk", kOld);
  const std::string log = dir.file("strace.log");
  const std::string target = dir.file(c.target == Target::tape ? "game.k7" : "game.dsk");
  const RunResult result =
      run_vespalun({.input = "game\r",
                    .directory = dir.path(),
                    .prefix = strace_prefix(log, {target}, {{c.syscall, c.error, c.when, c.onwards}})});

  const std::vector<LoggedCall> calls = read_strace_log(read_file(log));
  ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const LoggedCall& call) {
    return call.injected;
  })) << "the run never made the call";
  std::string typed = prompt() + "game\r\n";
  if (c.setup == Setup::empty_tape) typed += "Fichier non trouve\r\n";
  EXPECT_EQ(result.output,
            c.message.empty() ? typed + completion() : typed + report_row(c.message, c.location));
  EXPECT_EQ(result.exit_status, c.message.empty() && c.setup != Setup::empty_tape ? 0 : 1);
  EXPECT_FALSE(result.timed_out);
  switch (c.image) {
    case Image::old:
      EXPECT_EQ(dir.read("game.dsk"), kOld);
      break;
    case Image::none:
      EXPECT_FALSE(dir.exists("game.dsk"));
      break;
    case Image::empty:
      EXPECT_EQ(dir.read("game.dsk"), "");
      break;
    case Image::full:
      EXPECT_EQ(dir.read("game.dsk"), kConversion.image);
      break;
    case Image::first_write:
      EXPECT_EQ(dir.read("game.dsk"), kConversion.image.substr(0, 512));
      break;
  }
}

const char kAccess[] = "Path/File access error";
const char kDenied[] = "Permission denied";
const char kTooMany[] = "Too many files";
const char kFull[] = "Disk full";
const char kFault[] = "Device fault";
const char kIo[] = "Device I/O error";

Injected open_tape(const char* error, const char* message) {
  return {"openat", error, 0, Target::tape, Setup::both, message, at::open_tape, Image::old};
}
Injected create_tape(const char* error, const char* message) {
  return {"openat", error, 0, Target::tape, Setup::no_tape, message, at::open_tape, Image::old};
}
Injected open_image(const char* error, const char* message) {
  return {"openat", error, 0, Target::image, Setup::both, message, at::open_disk, Image::old};
}
Injected create_image(const char* error, const char* message) {
  return {"openat", error, 0, Target::image, Setup::no_image, message, at::open_disk, Image::none};
}

// The tape image: refused both ways, or failing at once.
INSTANTIATE_TEST_SUITE_P(
    OpenTape, FailureInjected,
    ::testing::Values(
        open_tape("EACCES", kAccess), open_tape("EPERM", kAccess), open_tape("ETXTBSY", kDenied),
        open_tape("EBUSY", kDenied), open_tape("EISDIR", kAccess), open_tape("ELOOP", kAccess),
        open_tape("EMFILE", kAccess), open_tape("ENFILE", kAccess),
        open_tape("ENOMEM", "Out of memory"), open_tape("ENAMETOOLONG", "Bad file name"),
        open_tape("ENXIO", "Device unavailable"), open_tape("ENODEV", "Device unavailable"),
        open_tape("EIO", kIo), open_tape("ENOMEDIUM", "Disk not ready"),
        open_tape("EMEDIUMTYPE", "Disk-media error")));

// Creating the missing tape image.
INSTANTIATE_TEST_SUITE_P(
    CreateTape, FailureInjected,
    ::testing::Values(create_tape("EACCES", kTooMany), create_tape("ENOSPC", kTooMany),
                      create_tape("EDQUOT", kTooMany), create_tape("EROFS", kDenied),
                      create_tape("EIO", kFault), create_tape("ENOENT", "Path not found"),
                      create_tape("EMFILE", kAccess), create_tape("EEXIST", kAccess),
                      create_tape("ENOMEM", "Out of memory")));

INSTANTIATE_TEST_SUITE_P(
    OpenImage, FailureInjected,
    ::testing::Values(
        open_image("EACCES", kAccess), open_image("ETXTBSY", kDenied), open_image("EROFS", kDenied),
        open_image("EISDIR", kAccess), open_image("EMFILE", kTooMany),
        open_image("ENFILE", kTooMany), open_image("ELOOP", kAccess), open_image("EIO", kFault),
        open_image("ENOMEDIUM", "Disk not ready"), open_image("EMEDIUMTYPE", "Disk-media error"),
        open_image("ENXIO", "Device unavailable"), open_image("ENOMEM", "Out of memory")));

INSTANTIATE_TEST_SUITE_P(
    CreateImage, FailureInjected,
    ::testing::Values(create_image("EACCES", kTooMany), create_image("ENOSPC", kTooMany),
                      create_image("EDQUOT", kTooMany), create_image("EROFS", kDenied),
                      create_image("EIO", kFault), create_image("EMFILE", kTooMany),
                      create_image("EEXIST", kTooMany), create_image("ENOMEM", "Out of memory")));

// The first read of the tape image is the first scan read; the disk image, opened by then,
// is cut and holds nothing.
Injected read_tape(const char* error, const char* message) {
  return {"read",      error, 1, Target::tape, Setup::both, message, at::scan_first_lead_in,
          Image::empty};
}

INSTANTIATE_TEST_SUITE_P(ReadTape, FailureInjected,
                         ::testing::Values(read_tape("EIO", kIo), read_tape("EACCES", kAccess),
                                           read_tape("EAGAIN", kDenied),
                                           read_tape("EINVAL", kAccess),
                                           Injected{"close", "EIO", 1, Target::tape, Setup::both,
                                                    kIo, at::close_at_completion, Image::full},
                                           // After "Fichier non trouve" (the row follows it).
                                           Injected{"close", "EIO", 1, Target::tape,
                                                    Setup::empty_tape, kIo, at::close_empty_tape,
                                                    Image::old}));

// The first write hands over the first 512 bytes while appending; refused, they are lost.
Injected write_image(const char* error, const char* message) {
  return {"write", error, 1, Target::image, Setup::both, message, at::append_payload, Image::empty};
}
Injected end_image(const char* syscall, const char* error, const char* message) {
  return {syscall,    error, 1, Target::image, Setup::both, message, at::close_at_completion,
          Image::full};
}

INSTANTIATE_TEST_SUITE_P(
    WriteImage, FailureInjected,
    ::testing::Values(write_image("ENOSPC", kFull), write_image("EDQUOT", kFull),
                      write_image("EFBIG", kFull), write_image("EIO", kFault),
                      write_image("EROFS", kDenied), write_image("EAGAIN", kDenied),
                      write_image("EACCES", kAccess), write_image("EPERM", kAccess),
                      write_image("EINVAL", kAccess),
                      // A cut that fails closes the image at once, with its old bytes whole.
                      Injected{"ftruncate", "EIO", 1, Target::image, Setup::both, kFault,
                               at::append_payload, Image::old},
                      Injected{"ftruncate", "EPERM", 1, Target::image, Setup::both, kAccess,
                               at::append_payload, Image::old},
                      // What the host reports only late, at the sync or the close.
                      end_image("fsync", "EIO", kFault), end_image("fsync", "ENOSPC", kFull),
                      end_image("fsync", "EDQUOT", kFull), end_image("close", "EIO", kFault),
                      end_image("close", "ENOSPC", kFull), end_image("close", "EDQUOT", kFull),
                      // The disk image is a regular file opened for writing: a sync it
                      // cannot have is a failure too, one a read-only remount gives.
                      end_image("fsync", "EROFS", kDenied), end_image("fsync", "EINVAL", kAccess),
                      // An interrupted sync is asked again.
                      end_image("fsync", "EINTR", "")));

// An interrupted call is asked again: interrupted once, the conversion completes. Interrupted
// every time, it is given up after a bound, with its step's "any other" row, and never loops;
// EAGAIN on a regular file is a mandatory lock, the step's own row at once.
Injected once(const char* syscall, Target target) {
  return {syscall, "EINTR", 1, target, Setup::both, "", {}, Image::full};
}
Injected always(const char* syscall, const char* error, Target target, const char* message,
                std::string_view location, Image image, int from = 1) {
  return {syscall, error, from, target, Setup::both, message, location, image, true};
}

INSTANTIATE_TEST_SUITE_P(
    Interrupted, FailureInjected,
    ::testing::Values(
        once("newfstatat", Target::tape), once("openat", Target::tape),
        once("flock", Target::tape), once("read", Target::tape),
        once("newfstatat", Target::image), once("openat", Target::image),
        once("fcntl", Target::image), once("flock", Target::image),
        once("ftruncate", Target::image), once("write", Target::image),
        once("fsync", Target::image), once("close", Target::image),
        always("newfstatat", "EINTR", Target::tape, kAccess, at::open_tape, Image::old),
        always("openat", "EINTR", Target::tape, kAccess, at::open_tape, Image::old),
        always("flock", "EINTR", Target::tape, kAccess, at::open_tape, Image::old),
        always("read", "EINTR", Target::tape, kAccess, at::scan_first_lead_in, Image::empty),
        always("read", "EINTR", Target::tape, kAccess, at::scan_first_lead_in, Image::full, 2),
        always("openat", "EINTR", Target::image, kTooMany, at::open_disk, Image::old),
        always("fcntl", "EINTR", Target::image, kTooMany, at::open_disk, Image::old),
        always("flock", "EINTR", Target::image, kTooMany, at::open_disk, Image::old),
        always("ftruncate", "EINTR", Target::image, kAccess, at::append_payload, Image::old),
        always("write", "EINTR", Target::image, kAccess, at::append_payload, Image::empty),
        always("write", "EINTR", Target::image, kAccess, at::append_payload, Image::first_write,
               2),
        always("fsync", "EINTR", Target::image, kAccess, at::close_at_completion, Image::full),
        always("close", "EINTR", Target::image, "", {}, Image::full),
        always("openat", "EAGAIN", Target::tape, kDenied, at::open_tape, Image::old),
        always("flock", "EAGAIN", Target::tape, kDenied, at::open_tape, Image::old),
        always("openat", "EAGAIN", Target::image, kDenied, at::open_disk, Image::old),
        always("flock", "EAGAIN", Target::image, kDenied, at::open_disk, Image::old),
        always("ftruncate", "EAGAIN", Target::image, kDenied, at::append_payload, Image::old),
        always("fsync", "EAGAIN", Target::image, kDenied, at::close_at_completion,
               Image::full)));

// A descriptor just opened that cannot be looked at (the third look at the name, after the
// name's own two): the device failed.
INSTANTIATE_TEST_SUITE_P(
    LookAtTheOpenedFile, FailureInjected,
    ::testing::Values(Injected{"newfstatat", "EIO", 3, Target::tape, Setup::both, kIo,
                               at::open_tape, Image::old},
                      Injected{"newfstatat", "EIO", 3, Target::image, Setup::both, kFault,
                               at::open_disk, Image::old}));

// The working directory, asked with getcwd (traced whatever it names): the row each answer
// gives, or the conversion where an interruption is asked again.
struct WorkingDirectory {
  std::string injection;
  std::string message;  // empty: the conversion completes
};

void PrintTo(const WorkingDirectory& c, std::ostream* out) { *out << c.injection; }

class FailureInjectedDirectory : public ::testing::TestWithParam<WorkingDirectory> {};

TEST_P(FailureInjectedDirectory, GivesItsRow) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  const WorkingDirectory& c = GetParam();
  TempDir dir;
  dir.write("game.k7", kConversion.tape);
  const RunResult result = run_vespalun(
      {.input = "game\r",
       .directory = dir.path(),
       .prefix = {"strace", "-f", "-o", "/dev/null", "-e", "inject=getcwd:" + c.injection}});
  EXPECT_FALSE(result.timed_out);
  if (c.message.empty()) {
    EXPECT_EQ(result.output, prompt() + "game\r\n" + completion());
    EXPECT_EQ(dir.read("game.dsk"), kConversion.image);
    return;
  }
  EXPECT_EQ(result.output, prompt() + "game\r\n" + report_row(c.message, at::open_tape));
  EXPECT_FALSE(dir.exists("game.dsk"));
}

// No memory for it; a directory longer than the buffer is grown for is too long for a DOS
// name; interrupted every time, it cannot be had.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailureInjectedDirectory,
    ::testing::Values(WorkingDirectory{"error=ENOMEM", "Out of memory"},
                      WorkingDirectory{"error=ERANGE", "Bad file name"},
                      WorkingDirectory{"error=EINTR:when=1", ""},
                      WorkingDirectory{"error=EINTR", "Device unavailable"}));

// Measuring the tape image is its last call before the disk image is opened, whatever call the
// host makes for it; found in a reference run, then made to fail.
TEST(FailureInjectedMeasure, IsADeviceIOError) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  TempDir dir;
  dir.write("game.k7", kConversion.tape);
  const std::string log = dir.file("strace.log");
  const std::vector<std::string> paths = {dir.file("game.k7"), dir.file("game.dsk")};
  run_vespalun(
      {.input = "game\r", .directory = dir.path(), .prefix = strace_prefix(log, paths, {})});
  const std::vector<LoggedCall> calls = read_strace_log(read_file(log));
  const auto image = std::find_if(calls.begin(), calls.end(), [](const LoggedCall& call) {
    return call.path.ends_with("/game.dsk");
  });
  ASSERT_NE(image, calls.begin());
  ASSERT_TRUE(std::prev(image)->path.ends_with("/game.k7"));
  const std::string measure = std::prev(image)->name;
  const auto when = std::count_if(calls.begin(), image, [&](const LoggedCall& call) {
    return call.name == measure && call.path.ends_with("/game.k7");
  });
  ::unlink(dir.file("game.dsk").c_str());

  const RunResult result =
      run_vespalun({.input = "game\r",
                    .directory = dir.path(),
                    .prefix = strace_prefix(log, {dir.file("game.k7")},
                                            {{measure, "EIO", static_cast<int>(when)}})});
  EXPECT_EQ(result.output, prompt() + "game\r\n" + report_row(kIo, at::measure_tape)) << measure;
  EXPECT_FALSE(dir.exists("game.dsk"));
}

}  // namespace
}  // namespace vespalun::testing
