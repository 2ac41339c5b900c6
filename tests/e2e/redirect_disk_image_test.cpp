// The disk image that the built binary writes: its bytes, when an existing one is emptied, the
// system calls that write it, and the runs that must leave it alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

using namespace std::string_literals;
using Files = std::vector<std::string>;

// For strace's -E: a sanitized build's leak checker cannot work under ptrace, and would fail
// the run.
const std::string kNoLeakCheck = "-EASAN_OPTIONS=detect_leaks=0";
// The s suffix keeps the string's full length: as a plain literal it would stop at the 0x00 and
// lose the two bytes after it. The CR LF, 0x00, 0xFF and 0x1A would also show up any text-mode
// rewriting of the file.
const std::string kOldImage = "an earlier disk image\r\n\x00\xFF\x1A"s;

// Runs that end before the disk image may be touched.
struct EarlyEnd {
  std::string what;
  std::string input;
  std::optional<std::string> tape;  // nothing: no tape image
  std::string output;
  bool creates_tape = false;  // the opening creates a missing tape image empty, and it stays
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failures, not a
// dump of its fields.
void PrintTo(const EarlyEnd& c, std::ostream* out) { *out << c.what; }

// The bool says whether a disk image is already there, so each early end is tried both with one to
// preserve and with none to create.
class DiskImageLeftAlone : public ::testing::TestWithParam<std::tuple<EarlyEnd, bool>> {};

TEST_P(DiskImageLeftAlone, WhenTheRunEndsEarly) {
  const auto& [c, image_exists] = GetParam();
  TempDir dir;
  // An empty string still writes a file of zero bytes; only nullopt leaves the tape image missing.
  // EmptyTapeImage and MissingTapeImage differ in just this.
  if (c.tape) dir.write("game.k7", *c.tape);
  if (image_exists) dir.write("game.dsk", kOldImage);
  const RunResult result = run_vespalun({.input = c.input, .directory = dir.path()});
  EXPECT_EQ(result.output, c.output);
  // The exit status is chosen by the case's name, so renaming EmptyName in the list below would
  // make its runs expect 1.
  EXPECT_EQ(result.exit_status, c.what == "EmptyName" ? 0 : 1);
  const bool tape_after = c.tape || c.creates_tape;
  // The vectors are compared element by element, so the names are pushed in the order that
  // entries() must return them, game.dsk before game.k7.
  Files expected;
  if (image_exists) expected.push_back("game.dsk");
  if (tape_after) expected.push_back("game.k7");
  EXPECT_EQ(dir.entries(), expected);
  if (tape_after) {
    // A tape image created by the run has no original content, so value_or gives "" and the file
    // must be empty. One that was written beforehand must come back byte for byte.
    EXPECT_EQ(dir.read("game.k7"), c.tape.value_or(""));
  }
  if (image_exists) {
    EXPECT_EQ(dir.read("game.dsk"), kOldImage);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DiskImageLeftAlone,
    ::testing::Combine(
        ::testing::Values(
            EarlyEnd{"MissingTapeImage", "game\r", std::nullopt,
                     prompt() + "game\r\nFichier non trouve\r\n", true},
            EarlyEnd{"EmptyTapeImage", "game\r", "", prompt() + "game\r\nFichier non trouve\r\n"},
            EarlyEnd{"EmptyName", "  \r", block(1, "ABC"), prompt() + "  \r\n"},
            EarlyEnd{"Break", "game\x03", block(1, "ABC"), prompt() + "*Break*"},
            EarlyEnd{"InputEnds", "game", block(1, "ABC"),
                     prompt() + report_row("Input past end of file", at::read_name)}),
        ::testing::Bool()),
    [](const auto& info) {
      // The suffix keeps the two runs of a case apart, as in BreakImageExists and BreakNoImage.
      // GoogleTest needs unique names here, without spaces or punctuation.
      return std::get<0>(info.param).what +
             (std::get<1>(info.param) ? "ImageExists" : "NoImage");
    });

// Completed runs: the disk image holds the payloads of the data blocks and nothing else.
struct Contents {
  std::string what;
  std::string tape;
  std::optional<std::string> old_image;
  std::string image;
};

void PrintTo(const Contents& c, std::ostream* out) { *out << c.what; }

class DiskImageContents : public ::testing::TestWithParam<Contents> {};

TEST_P(DiskImageContents, HoldsExactlyThePayloads) {
  const Contents& c = GetParam();
  TempDir dir;
  dir.write("game.k7", c.tape);
  // Left at nullopt, the run has to create the disk image itself. Given a longer one, any byte of
  // it that survives past the new end makes the size check fail.
  if (c.old_image) dir.write("game.dsk", *c.old_image);
  const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
  EXPECT_EQ(result.output, prompt() + "game\r\n" + completion());
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_TRUE(dir.exists("game.dsk"));
  const std::string image = dir.read("game.dsk");
  EXPECT_EQ(image.size(), c.image.size());
  // The comparison is wrapped in EXPECT_TRUE so that a failure does not print both images, which
  // reach 256000 bytes in ThousandBlocks. The size check before it already tells a short or long
  // image from a changed one.
  EXPECT_TRUE(image == c.image) << "the disk image's bytes differ";
}

// 1000 data blocks of 256 bytes, each block's bytes its own.
std::pair<std::string, std::string> thousand_blocks() {
  std::string tape;
  std::string image;
  for (int i = 0; i < 1000; ++i) {
    std::string payload(256, '\0');
    // Block i starts at i * 7 modulo 256: block 1 at 7, block 36 at 252, block 37 at 3.
    // Neighbouring blocks therefore differ, and swapping two of them changes the image.
    for (int j = 0; j < 256; ++j) payload[j] = static_cast<char>((i * 7 + j) & 0xFF);
    // The cast wraps, so i = 256 passes 0 again and the thousand blocks go through every value of
    // this byte. It never enters the expected image.
    tape += block(1, payload, static_cast<std::uint8_t>(i));
    // Ten blocks of type 2 are mixed in, at i = 0, 100, up to 900. They go on the tape but not
    // into the expected image, so copying one would shift all that follows.
    if (i % 100 == 0) tape += block(2, "not data");
    image += payload;
  }
  return {tape, image};
}

std::string all_byte_values() {
  std::string bytes(256, '\0');
  // Counting in char passes from 0x7F to 0x80 even where char is signed, so the 256 steps give
  // each byte value once.
  std::iota(bytes.begin(), bytes.end(), '\0');
  return bytes;
}

// Hex escapes take as many hex digits as follow, hence the split "\x04" "AB": joined, A and B
// would become part of the escape. In that last case the block announces 4 bytes and the tape ends
// after 2, so the image is expected to gain "AB" and two zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Tapes, DiskImageContents,
    ::testing::Values(
        Contents{"ControlBytesUnchanged",
                 block(1, "A\r\nB\t\x1A\x00\xFF\r"s) + block(1, "\n") + block(1, "\x1A") +
                     block(1, all_byte_values()),
                 std::nullopt, "A\r\nB\t\x1A\x00\xFF\r\n\x1A"s + all_byte_values()},
        Contents{"ThousandBlocks", thousand_blocks().first, std::nullopt,
                 thousand_blocks().second},
        Contents{"LongerImageCutTo300Bytes",
                 block(1, std::string(256, 'a')) + block(2, "x") + block(1, std::string(44, 'b')),
                 std::string(10000, 'o'), std::string(256, 'a') + std::string(44, 'b')},
        Contents{"NoDataBlockEmptiesTheImage", block(0, "a") + block(2, "b") + block(255, "c"),
                 std::string(10000, 'o'), ""},
        Contents{"NoBlockAtAllNewImage", "no block here", std::nullopt, ""},
        Contents{"CutBlockAppendedWhole", block(1, "xyz") + lead_in(3) + "\x01\x3C\x01\x04" "AB",
                 kOldImage, "xyzAB\0\0"s}),
    [](const auto& info) { return info.param.what; });

// One line of `strace -y`: [pid] name(fd<path>, arguments) = result, or for openat the path
// argument and the flags after it.
struct TracedCall {
  std::string name;
  std::string path;
  std::string arguments;  // after the descriptor's path, or the flags of openat
  std::string result;
};

// For `71 write(4</d/game.dsk>, "aa"..., 512) = 512` this gives name write, path /d/game.dsk,
// arguments `, "aa"..., 512` and result 512. A line without this shape, such as a signal or an
// unfinished call, gives nullopt and is skipped by calls_of.
std::optional<TracedCall> parse_call(const std::string& line) {
  // Skips the process number that strace -f puts first, and the spaces after it.
  const std::size_t name = line.find_first_not_of("0123456789 ");
  const std::size_t open = line.find('(', name);
  // Searched from the right, because the written data shown among the arguments could hold the
  // same characters.
  const std::size_t end = line.rfind(") = ");
  if (name == std::string::npos || open == std::string::npos || end == std::string::npos ||
      open > end)
    return std::nullopt;
  TracedCall call;
  call.name = line.substr(name, open - name);
  const std::size_t result = end + 4;
  // Stops before an error's name or a descriptor's path: `-1 ENOENT (...)` gives -1 and
  // `3</d/game.dsk>` gives 3. When neither follows, the count runs past the end and substr takes
  // the rest of the line.
  call.result = line.substr(result, line.find_first_of(" <", result) - result);
  if (call.name == "openat") {
    // The opened file is the quoted argument; a path in <> before it would belong to the directory
    // descriptor.
    const std::size_t quote = line.find('"', open);
    const std::size_t closing = line.find('"', quote + 1);
    if (closing == std::string::npos || closing > end) return std::nullopt;
    call.path = line.substr(quote + 1, closing - quote - 1);
    call.arguments = line.substr(closing + 1, end - closing - 1);
    return call;
  }
  const std::size_t path = line.find('<', open);
  const std::size_t path_end = line.find('>', path);
  // A > found only after the closing parenthesis belongs to the result, not to the first argument.
  if (path_end == std::string::npos || path_end > end) return std::nullopt;
  call.path = line.substr(path + 1, path_end - path - 1);
  call.arguments = line.substr(path_end + 1, end - path_end - 1);
  return call;
}

// The system calls on the two files: the disk image's cut, writes, sync and close, and the tape
// image's close, which comes just before the disk image's closing. The flags of every opening
// of the disk image go to open_flags.
std::vector<std::string> calls_of(const std::string& trace, const std::string& tape,
                                  const std::string& disk, std::string& open_flags) {
  std::vector<std::string> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<TracedCall> call = parse_call(line);
    if (!call) continue;
    if (call->name == "openat") {
      // Flags of all openings are joined, so an O_TRUNC in any one of them is seen by the caller.
      if (call->path == disk) open_flags += call->arguments + " ";
    } else if (call->path == tape) {
      if (call->name == "close") calls.push_back("close tape");
    } else if (call->path != disk) {
      continue;
    } else if (call->name == "write" || call->name == "pwrite64") {
      // The count: the last argument of write, the one before the offset for pwrite64.
      std::string counts = call->arguments;
      // Arguments `, "aa"..., 512, 1024` lose the offset here, which leaves 512 as the last word,
      // as for write.
      if (call->name == "pwrite64") counts.erase(counts.rfind(','));
      // Both the requested count and the result are kept, so a short write would read "write 512 =
      // 100" and not match.
      calls.push_back(call->name + " " + counts.substr(counts.rfind(' ') + 1) + " = " +
                      call->result);
    } else if (call->name == "ftruncate") {
      calls.push_back("ftruncate to " + call->arguments.substr(call->arguments.rfind(' ') + 1));
    } else {
      // With the calls traced here, this is fsync or close. A bare "close" is the disk image's,
      // while the tape image's is "close tape".
      calls.push_back(call->name);
    }
  }
  return calls;
}

struct Pattern {
  std::string what;
  std::vector<std::size_t> payloads;  // lengths of the data blocks, in tape order
  std::vector<std::string> calls;
};

void PrintTo(const Pattern& c, std::ostream* out) { *out << c.what; }

class DiskImageWrites : public ::testing::TestWithParam<Pattern> {};

TEST_P(DiskImageWrites, CutOnceThenWritesOf512AndOneLastWrite) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  const Pattern& c = GetParam();
  TempDir dir;
  // A type 2 block comes first, and a type 0 block follows each payload below. Neither may reach
  // the image or count towards the 512 bytes of a write.
  std::string tape = block(2, "not data");
  std::string image;
  for (const std::size_t length : c.payloads) {
    // The letter depends on the bytes so far, so payloads can be told apart: with lengths 256,
    // 256, 1 they are a, then w (256 % 26 = 22), then s (512 % 26 = 18).
    const std::string payload(length, static_cast<char>('a' + image.size() % 26));
    tape += block(1, payload) + block(0, "x");
    image += payload;
  }
  dir.write("game.k7", tape);
  dir.write("game.dsk", std::string(10000, 'o'));
  const std::string trace = dir.file("trace");
  // The two -P filters keep only calls on the two images, so writes to standard output stay out of
  // the list. -y adds the paths that calls_of matches, and -o keeps the trace out of the output
  // compared below.
  const RunResult result = run_vespalun(
      {.input = "game\r",
       .directory = dir.path(),
       .prefix = {"strace", "-f", "-qq", kNoLeakCheck, "-y", "-o", trace, "-e",
                  "trace=openat,ftruncate,write,pwrite64,fsync,close", "-P", dir.file("game.k7"),
                  "-P", dir.file("game.dsk")}});
  ASSERT_TRUE(dir.exists("trace")) << "strace is needed: " << result.output;
  EXPECT_EQ(result.output, prompt() + "game\r\n" + completion());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(dir.read("game.dsk") == image) << "the disk image's bytes differ";

  std::string open_flags;
  const std::vector<std::string> calls =
      calls_of(dir.read("trace"), dir.file("game.k7"), dir.file("game.dsk"), open_flags);
  EXPECT_EQ(calls, c.calls) << dir.read("trace");
  // Finding O_WRONLY proves that an opening of the disk image was traced; without it, the check
  // for O_TRUNC would pass on an empty string. The opening must not empty the file, since that is
  // left to the ftruncate in the expected calls.
  EXPECT_NE(open_flags.find("O_WRONLY"), std::string::npos) << open_flags;
  EXPECT_EQ(open_flags.find("O_TRUNC"), std::string::npos) << open_flags;
}

// A full 512 bytes is held until another byte needs the room. With 512 in all, the tape image is
// closed before the cut and the single write; with 513, the extra byte forces the cut and the
// first write while the tape is still open. Five payloads of 256 make 1280 bytes: two writes of
// 512 during the reading, then 256 after the tape's close. An empty result is still cut and
// synced.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DiskImageWrites,
    ::testing::Values(
        Pattern{"TwoOf256AndOneOf1",
                {256, 256, 1},
                {"ftruncate to 0", "write 512 = 512", "close tape", "write 1 = 1", "fsync",
                 "close"}},
        Pattern{"NoDataBytes", {}, {"close tape", "ftruncate to 0", "fsync", "close"}},
        Pattern{"One", {1}, {"close tape", "ftruncate to 0", "write 1 = 1", "fsync", "close"}},
        Pattern{"Exactly512",
                {256, 256},
                {"close tape", "ftruncate to 0", "write 512 = 512", "fsync", "close"}},
        Pattern{"513InTheMiddleOfAPayload",
                {200, 200, 113},
                {"ftruncate to 0", "write 512 = 512", "close tape", "write 1 = 1", "fsync",
                 "close"}},
        Pattern{"FiveOf256",
                {256, 256, 256, 256, 256},
                {"ftruncate to 0", "write 512 = 512", "write 512 = 512", "close tape",
                 "write 256 = 256", "fsync", "close"}},
        Pattern{"Exactly1024",
                {256, 256, 256, 256},
                {"ftruncate to 0", "write 512 = 512", "close tape", "write 512 = 512", "fsync",
                 "close"}}),
    [](const auto& info) { return info.param.what; });

// The name is read before any file is opened; both files are closed, the disk image synced,
// before the closing messages.
TEST(DiskImageWrites, FilesOpenAfterTheNameAndClosedBeforeTheMessages) {
  VESPALUN_HOST_BOUND("traced with strace: Wine's own system calls are not the program's");
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  const std::string trace = dir.file("trace");
  // No -P here: the reads of standard input and the writes of the messages have to appear in the
  // trace along with the calls on the files.
  const RunResult result = run_vespalun(
      {.input = "game\r",
       .directory = dir.path(),
       .prefix = {"strace", "-f", "-qq", kNoLeakCheck, "-y", "-o", trace, "-e",
                  "trace=read,write,openat,fsync,close"}});
  ASSERT_TRUE(dir.exists("trace")) << "strace is needed: " << result.output;
  EXPECT_EQ(result.output, prompt() + "game\r\n" + completion());
  std::vector<std::string> lines;
  std::istringstream calls(dir.read("trace"));
  for (std::string line; std::getline(calls, line);) lines.push_back(line);
  // The first call of that name on that file (a path in <>, or the name opened), or on stdin.
  const auto first = [&](const std::string& call, const std::string& file) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The space before the name matches the one after the process number, and keeps a call from
      // matching the end of a longer name, as read would in pread.
      if (lines[i].find(" " + call + "(") != std::string::npos &&
          lines[i].find(file) != std::string::npos)
        return i;
    }
    ADD_FAILURE() << call << " on " << file << " missing from the trace";
    // One past the last line, since ADD_FAILURE does not leave the lambda. The test has already
    // failed by then, whatever the comparison makes of this index.
    return lines.size();
  };
  std::size_t last_read = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(" read(0<") != std::string::npos) last_read = i;
  }
  // Calls on an open descriptor show its path in <>, as -y prints it, whereas openat is looked up
  // by the quoted name.
  const std::string tape = "<" + dir.file("game.k7") + ">";
  const std::string disk = "<" + dir.file("game.dsk") + ">";
  EXPECT_LT(last_read, first("openat", "\"" + dir.file("game.k7") + "\""));
  // Together with the next two checks this forms one chain: tape image closed, disk image synced,
  // disk image closed, first closing message written.
  EXPECT_LT(first("close", tape), first("fsync", disk));
  EXPECT_LT(first("fsync", disk), first("close", disk));
  EXPECT_LT(first("close", disk), first("write", "Conversion terminee"));
}

}  // namespace
}  // namespace vespalun::testing
