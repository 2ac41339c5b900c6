// The fault sweep: strace makes each read, write, cut, sync and close that a reference
// conversion makes on its two files fail in turn, and every run must give the row of that step
// and leave the disk image holding exactly the payloads promised for that point.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/conditions.h"
#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

constexpr std::size_t kRead =
    64 * 1024;  // what the tape is laid out for; the checks never assume it

// Five data blocks of 256 bytes and one other block, placed so that reads of 64 KiB would
// begin in the first scan state, inside a payload, at a lead-in's second byte, at a block header
// and, at the end of the tape, in the first scan state again.
struct Reference {
  std::string tape;
  std::string image;
};

Reference make_reference() {
  Reference made;
  const auto payload = [&](char seed) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(seed + i * 3);
    made.image += bytes;
    return bytes;
  };
  const auto place = [&](std::size_t at, const std::string& bytes) {
    made.tape.resize(at, '\0');
    made.tape += bytes;
  };
  place(0, block(1, payload('a')));
  place(300, block(2, std::string(256, '\xFF')));
  place(kRead - 100, block(1, payload('b')));    // its payload holds offset 64 KiB
  place(2 * kRead - 1, block(1, payload('c')));  // the lead-in's second byte at 128 KiB
  place(3 * kRead - 5, block(1, payload('d')));  // the header at 192 KiB
  place(3 * kRead + 400, block(1, payload('e')));
  place(made.tape.size() + 100, "");
  return made;
}

const Reference kReference = make_reference();
const std::string kOld(5000, 'o');  // an older, longer disk image
constexpr std::size_t kWritesWhileAppending = (5 * 256 - 1) / 512;

// What the run promises at a read of the tape image that begins at a given offset: the step
// that needs the byte there (at the end of the tape, the scan read that finds none), and the
// image bytes of the blocks read whole before it.
struct TapePoint {
  std::string_view location;
  std::size_t image_before = 0;
};

std::vector<TapePoint> tape_points(std::string_view tape) {
  std::vector<TapePoint> points(tape.size() + 1);
  constexpr std::string_view kScan[] = {{},
                                        at::scan_first_lead_in,
                                        at::scan_second_lead_in,
                                        at::scan_third_lead_in,
                                        at::scan_lead_in,
                                        at::scan_marker};
  std::size_t position = 0;
  std::size_t image = 0;
  for (;;) {
    int state = 1;
    while (state != 0) {
      points[position] = {kScan[state], image};
      if (position == tape.size()) return points;
      const auto b = static_cast<std::uint8_t>(tape[position++]);
      state = state == 4   ? (b == 0xFF   ? 4
                              : b == 0x01 ? 5
                                          : 1)
              : state == 5 ? (b == 0x3C ? 0 : 1)
                           : (b == 0xFF ? state + 1 : 1);
    }
    // The reference tape holds every block whole.
    const std::uint8_t type = tape[position];
    const std::size_t length =
        tape[position + 1] == 0 ? 256 : static_cast<std::uint8_t>(tape[position + 1]);
    for (std::size_t i = 0; i < 2; ++i) points[position++] = {at::read_header, image};
    for (std::size_t i = 0; i < length; ++i) points[position++] = {at::read_payload, image};
    points[position++] = {at::read_trailer, image};
    if (type == 1) image += length;
  }
}

const std::vector<TapePoint> kPoints = tape_points(kReference.tape);

struct Traced {
  RunResult result;
  std::vector<LoggedCall> calls;
  std::string image;
};

Traced convert(const std::vector<Injection>& injections) {
  TempDir dir;
  dir.write("game.k7", kReference.tape);
  dir.write("game.dsk", kOld);
  const std::string log = dir.file("strace.log");
  Traced run;
  run.result = run_vespalun(
      {.input = "game\r",
       .directory = dir.path(),
       .prefix = strace_prefix(log, {dir.file("game.k7"), dir.file("game.dsk")}, injections),
       .timeout = std::chrono::seconds(60)});
  run.calls = read_strace_log(read_file(log));
  run.image = dir.read("game.dsk");
  EXPECT_EQ(dir.read("game.k7"), kReference.tape) << "the tape image is never written";
  return run;
}

bool is_tape(const LoggedCall& call) { return call.path.ends_with("/game.k7"); }

// How many times the reference conversion makes each call, on either file.
std::map<std::string, int> reference_counts() {
  std::map<std::string, int> counts;
  for (const LoggedCall& call : convert({}).calls) ++counts[call.name];
  return counts;
}

struct Expected {
  std::string output;
  std::string image;
};

// The injected call was the one at index within the run's log.
Expected expected_for(const std::string& syscall, const std::string& error,
                      const std::vector<LoggedCall>& calls, std::size_t index, int when) {
  const LoggedCall& failed = calls[index];
  const char* fault = error == "ENOSPC" ? "Disk full" : "Device fault";
  if (syscall == "read") {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (calls[i].name == "read" && is_tape(calls[i]))
        offset += static_cast<std::size_t>(calls[i].result);
    }
    const TapePoint& point = kPoints.at(offset);
    return {typed() + report_row("Device I/O error", point.location),
            kReference.image.substr(0, point.image_before)};
  }
  if (syscall == "write") {
    // Writes of 512 bytes each: those before it stand; its own bytes are lost.
    const bool appending = static_cast<std::size_t>(when) <= kWritesWhileAppending;
    return {typed() + report_row(fault, appending ? at::append_payload : at::close_at_completion),
            kReference.image.substr(0, static_cast<std::size_t>(when - 1) * 512)};
  }
  if (syscall == "ftruncate") {
    return {typed() + report_row(fault, at::append_payload), kOld};
  }
  if (syscall == "close" && is_tape(failed)) {
    return {typed() + report_row("Device I/O error", at::close_at_completion), kReference.image};
  }
  return {typed() + report_row(fault, at::close_at_completion), kReference.image};
}

struct Sweep {
  std::string syscall;
  std::string error;
};

void PrintTo(const Sweep& c, std::ostream* out) { *out << c.syscall << " " << c.error; }

class FailureSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(FailureSweep, EveryCallInTurn) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  const Sweep& c = GetParam();
  static const std::map<std::string, int> kCounts = reference_counts();
  const int made = kCounts.count(c.syscall) ? kCounts.at(c.syscall) : 0;
  ASSERT_GT(made, 0) << "the reference conversion never makes " << c.syscall;
  int when = 1;
  for (;; ++when) {
    SCOPED_TRACE(c.syscall + " " + c.error + " at call " + std::to_string(when));
    const Traced run = convert({{c.syscall, c.error, when}});
    ASSERT_FALSE(run.result.timed_out);
    const auto injected = std::find_if(run.calls.begin(), run.calls.end(),
                                       [](const LoggedCall& call) { return call.injected; });
    if (injected == run.calls.end()) {
      EXPECT_EQ(run.result.output, typed() + completion());
      EXPECT_EQ(run.image, kReference.image);
      break;
    }
    const Expected expected =
        expected_for(c.syscall, c.error, run.calls,
                     static_cast<std::size_t>(injected - run.calls.begin()), when);
    EXPECT_EQ(run.result.output, expected.output);
    EXPECT_EQ(run.result.exit_status, expected.output.ends_with(completion()) ? 0 : 1);
    EXPECT_EQ(run.image, expected.image);
  }
  EXPECT_EQ(when, made + 1) << "the sweep met every " << c.syscall << " of the reference";
}

INSTANTIATE_TEST_SUITE_P(Calls, FailureSweep,
                         ::testing::Values(Sweep{"read", "EIO"}, Sweep{"write", "EIO"},
                                           Sweep{"ftruncate", "EIO"}, Sweep{"fsync", "EIO"},
                                           Sweep{"close", "EIO"}, Sweep{"write", "ENOSPC"}));

// The reference reads the tape in more than one piece, and its reads begin at the points that
// the tape was laid out for, or the read sweep proves less than it seems to.
TEST(FailureSweepReference, ReadsBeginInSeveralSteps) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  std::vector<std::string_view> steps;
  std::size_t offset = 0;
  for (const LoggedCall& call : convert({}).calls) {
    if (call.name != "read") continue;
    steps.push_back(kPoints.at(offset).location);
    offset += static_cast<std::size_t>(call.result);
  }
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  EXPECT_GE(steps.size(), 3u);
}

// A failure of the closing in the common ending, after a read failure: a second row with the
// first one's location, and still status 1.
struct Second {
  std::string what;
  Injection then;
  std::string message;
  bool image_holds_before;  // else nothing: the disk took none of the write
};

void PrintTo(const Second& c, std::ostream* out) { *out << c.what; }

class FailureSecondRow : public ::testing::TestWithParam<Second> {};

TEST_P(FailureSecondRow, CarriesTheFirstRowsLocation) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  const Second& c = GetParam();
  const Traced run = convert({{"read", "EIO", 2}, c.then});
  std::size_t offset = 0;
  for (const LoggedCall& call : run.calls) {
    if (call.name == "read" && call.injected) break;
    if (call.name == "read") offset += static_cast<std::size_t>(call.result);
  }
  const TapePoint& point = kPoints.at(offset);
  ASSERT_GT(point.image_before, 0u) << "the disk image holds bytes when the read fails";
  EXPECT_EQ(run.result.output, typed() + report_row("Device I/O error", point.location) +
                                   report_row(c.message, point.location));
  EXPECT_EQ(run.result.exit_status, 1);
  EXPECT_EQ(run.image, c.image_holds_before ? kReference.image.substr(0, point.image_before) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Closings, FailureSecondRow,
    ::testing::Values(
        Second{"full disk at the write-out", {"write", "ENOSPC", 1}, "Disk full", false},
        Second{"write fault at the sync", {"fsync", "EIO", 1}, "Device fault", true},
        // The common ending closes the tape image first, then the disk image.
        Second{"write fault at the close", {"close", "EIO", 2}, "Device fault", true}));

// The cut to zero length that fails: nothing is written after it, and the old image stays whole,
// whether the first write-out comes while appending or at the closing.
TEST(FailureMendedCut, ClosesAtOnceAndWritesNothing) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  for (const std::size_t payload : {100u, 1300u}) {
    SCOPED_TRACE("payload bytes: " + std::to_string(payload));
    TempDir dir;
    dir.write("game.k7", tape_with_payload(payload).tape);
    dir.write("game.dsk", kOld);
    const std::string log = dir.file("strace.log");
    const RunResult result = run_vespalun(
        {.input = "game\r",
         .directory = dir.path(),
         .prefix = strace_prefix(log, {dir.file("game.dsk")}, {{"ftruncate", "EIO", 1}})});
    EXPECT_EQ(result.output,
              typed() + report_row("Device fault",
                                  payload > 512 ? at::append_payload : at::close_at_completion));
    EXPECT_EQ(dir.read("game.dsk"), kOld);
    std::vector<std::string> after;
    bool cut = false;
    for (const LoggedCall& call : read_strace_log(read_file(log))) {
      if (cut) after.push_back(call.name);
      cut = cut || call.name == "ftruncate";
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(std::count(after.begin(), after.end(), "write"), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), "close"), 1);
  }
}

}  // namespace
}  // namespace vespalun::testing
