// DOS names on Linux: the names refused and their rows, the 129-character rule, the lookup that
// ignores letter case, and names that are not regular files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/conditions.h"
#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

using Tree = std::vector<std::string>;

std::string typed_line(const std::string& typed) { return prompt() + typed + "\r\n"; }

RunResult type_name(const TempDir& dir, const std::string& typed) {
  return run_vespalun(
      {.input = typed + "\r", .directory = dir.path(), .timeout = std::chrono::seconds(10)});
}

// C:\tmp\... for a host path.
std::string dos_form_of(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "C:" + path;
}

struct BadName {
  std::string typed;
  std::string message;
};

void PrintTo(const BadName& c, std::ostream* out) { *out << ::testing::PrintToString(c.typed); }

// Every name the opening of the tape image refuses, before any file is touched. The directory
// holds sub/ and a plain file, plain.
class NamesRefused : public ::testing::TestWithParam<BadName> {};

TEST_P(NamesRefused, WithItsRowAndNoFileTouched) {
  VESPALUN_HOST_BOUND("the POSIX host's names: case lookup, links, files that are not files");
  TempDir dir;
  ::mkdir(dir.file("sub").c_str(), 0777);
  dir.write("plain", "x");
  const RunResult result = type_name(dir, GetParam().typed);
  EXPECT_EQ(result.output,
            typed_line(GetParam().typed) + report_row(GetParam().message, at::open_tape));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(tree(dir.path()), (Tree{"plain", "sub/"}));
}

const char kBad[] = "Bad file name";
const char kDrive[] = "Device unavailable";
const char kPath[] = "Path not found";

INSTANTIATE_TEST_SUITE_P(
    Names, NamesRefused,
    ::testing::Values(
        // Bytes no DOS name may hold (a tab is the one control byte a line can carry).
        BadName{"ga\tme", kBad}, BadName{"ga\"me", kBad}, BadName{"g+me", kBad},
        BadName{"\"a,b\"", kBad}, BadName{"g;me", kBad}, BadName{"g<me", kBad},
        BadName{"g=me", kBad}, BadName{"g>me", kBad}, BadName{"g[me", kBad}, BadName{"g]me", kBad},
        BadName{"g|me", kBad}, BadName{"ga*e", kBad}, BadName{"g?me", kBad},
        // A colon anywhere but after a drive letter.
        BadName{"ga:me", kBad}, BadName{"1:game", kBad}, BadName{"C:ga:me", kBad},
        BadName{":game", kBad},
        // The file name: eight characters at most, no dot of its own.
        BadName{"abcdefghi", kBad}, BadName{"sub/abcdefghi", kBad}, BadName{"game.k7", kBad},
        BadName{"sub/", kBad},
        // Components: two dots, or a leading dot that is not . or ..
        BadName{".game", kBad}, BadName{"sub/.x/game", kBad}, BadName{"a..b/game", kBad},
        BadName{"a.b.c/game", kBad}, BadName{"sub/.../game", kBad},
        // .. above the root directory.
        BadName{"C:\\..\\game", kBad}, BadName{"/sub/../../game", kBad},
        BadName{"../../../game", kBad},
        // Another drive, with a relative or an absolute path.
        BadName{"D:game", kDrive}, BadName{"d:\\game", kDrive}, BadName{"A:/sub/game", kDrive},
        BadName{"z:", kDrive},
        // A directory of the path that does not exist, or is a file.
        BadName{"nodir/game", kPath}, BadName{"nodir\\sub\\game", kPath},
        BadName{"plain/game", kPath}, BadName{"C:\\vespalun-no-such-dir\\game", kPath}));

// Names that are taken: a missing tape image is created under them, so each creates exactly one
// file. Directory names may be longer than 8.3; . and .. are resolved before the host sees them.
struct GoodName {
  std::string typed;
  std::string created;  // relative to the test directory
};

void PrintTo(const GoodName& c, std::ostream* out) { *out << ::testing::PrintToString(c.typed); }

class NamesTaken : public ::testing::TestWithParam<GoodName> {};

TEST_P(NamesTaken, CreatesTheMissingTapeImageWhereItSays) {
  VESPALUN_HOST_BOUND("the POSIX host's names: case lookup, links, files that are not files");
  TempDir dir;
  ::mkdir(dir.file("sub").c_str(), 0777);
  ::mkdir(dir.file("a-long-directory.name").c_str(), 0777);
  std::string typed = GetParam().typed;
  if (const auto at = typed.find("<dir>"); at != std::string::npos)
    typed.replace(at, 5, dos_form_of(dir.path()));
  const RunResult result = type_name(dir, typed);
  EXPECT_EQ(result.output, typed_line(typed) + "Fichier non trouve\r\n");
  Tree expected = {"a-long-directory.name/", "sub/", GetParam().created};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamesTaken,
    ::testing::Values(GoodName{"abcdefgh", "abcdefgh.k7"}, GoodName{"C:game", "game.k7"},
                      GoodName{"c:sub\\game", "sub/game.k7"},
                      GoodName{"<dir>\\sub/game", "sub/game.k7"},
                      GoodName{"sub//game", "sub/game.k7"}, GoodName{"./sub/./game", "sub/game.k7"},
                      GoodName{"sub\\..\\game", "game.k7"},
                      GoodName{"a-long-directory.name/game", "a-long-directory.name/game.k7"},
                      GoodName{"g\xE9me", "g\xE9me.k7"}, GoodName{"game~1", "game~1.k7"}));

// The whole path, C:\ and the working directory included, holds at most 129 characters. The
// tape image and the disk image are padded to a chosen length by one directory component.
struct LongPath {
  std::string what;
  std::size_t tape_path_length;  // in its DOS form
  bool relative;                 // typed from the working directory, or as a full DOS path
  bool image_exists;
};

void PrintTo(const LongPath& c, std::ostream* out) { *out << c.what; }

class NamesLongestPath : public ::testing::TestWithParam<LongPath> {};

TEST_P(NamesLongestPath, CountsTheDosFormWithTheWorkingDirectory) {
  VESPALUN_HOST_BOUND("the POSIX host's names: case lookup, links, files that are not files");
  const LongPath& c = GetParam();
  TempDir dir;
  const std::string tail = "\\game.k7";
  const std::size_t pad = c.tape_path_length - dos_form_of(dir.path()).size() - 1 - tail.size();
  const std::string padded = dir.file(std::string(pad, 'p'));
  ::mkdir(padded.c_str(), 0777);
  const std::string tape = padded + "/game.k7";
  const std::string image = padded + "/game.dsk";
  ASSERT_EQ(dos_form_of(tape).size(), c.tape_path_length);
  write_file(tape, block(1, "ABC"));
  if (c.image_exists) write_file(image, "old image");
  const std::string typed = c.relative ? "game" : dos_form_of(padded) + "\\game";
  const RunResult result = run_vespalun({.input = typed + "\r", .directory = padded});

  if (c.tape_path_length > 129) {
    EXPECT_EQ(result.output, typed_line(typed) + report_row(kBad, at::open_tape));
  } else if (c.tape_path_length == 129) {
    // Only the disk image's name, one byte longer, is too long: it is neither made nor changed.
    EXPECT_EQ(result.output, typed_line(typed) + report_row(kBad, at::open_disk));
  } else {
    EXPECT_EQ(result.output, typed_line(typed) + completion());
  }
  EXPECT_EQ(result.exit_status, c.tape_path_length > 128 ? 1 : 0);
  EXPECT_EQ(read_file(tape), block(1, "ABC"));
  if (c.image_exists) {
    EXPECT_EQ(read_file(image), c.tape_path_length < 129 ? "ABC" : "old image");
  } else {
    EXPECT_EQ(::access(image.c_str(), F_OK) == 0, c.tape_path_length < 129);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, NamesLongestPath,
    ::testing::Values(LongPath{"disk image of 129, relative", 128, true, false},
                      LongPath{"disk image of 129, full path", 128, false, true},
                      LongPath{"disk image of 130 only, relative", 129, true, false},
                      LongPath{"disk image of 130 only, existing", 129, true, true},
                      LongPath{"disk image of 130 only, full path", 129, false, true},
                      LongPath{"tape image of 130, relative", 130, true, true},
                      LongPath{"tape image of 130, full path", 130, false, false}));

// Each component is looked up by its spelling first, then ignoring the case of a-z (the first
// match in byte order); what is created gets the spelling as typed. Each tape image's payload is
// its own name, so the disk image tells which one was read.
struct CaseLookup {
  std::string what;
  Tree tapes;   // tape images present, relative to the test directory
  Tree images;  // disk images present, each holding "old"
  std::string typed;
  std::string read;   // the tape image read
  std::string image;  // the disk image written
};

void PrintTo(const CaseLookup& c, std::ostream* out) { *out << c.what; }

class NamesAnyCase : public ::testing::TestWithParam<CaseLookup> {};

TEST_P(NamesAnyCase, FindsTheEntryAndWritesBesideIt) {
  VESPALUN_HOST_BOUND("the POSIX host's names: case lookup, links, files that are not files");
  const CaseLookup& c = GetParam();
  TempDir dir;
  Tree expected;
  for (const Tree* names : {&c.tapes, &c.images}) {
    for (const std::string& name : *names) {
      const auto slash = name.rfind('/');
      if (slash != std::string::npos) {
        ::mkdir(dir.file(name.substr(0, slash)).c_str(), 0777);
        expected.push_back(name.substr(0, slash + 1));
      }
      dir.write(name, names == &c.tapes ? block(1, name) : "old");
      expected.push_back(name);
    }
  }
  expected.push_back(c.image);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

  const RunResult result = type_name(dir, c.typed);
  EXPECT_EQ(result.output, typed_line(c.typed) + completion());
  EXPECT_EQ(dir.read(c.image), c.read);
  EXPECT_EQ(tree(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, NamesAnyCase,
    ::testing::Values(
        CaseLookup{"another case", {"GAME.K7"}, {}, "game", "GAME.K7", "game.dsk"},
        CaseLookup{"first in byte order",
                   {"Game.k7", "game.K7", "GAME.k7"},
                   {},
                   "gAmE",
                   "GAME.k7",
                   "gAmE.dsk"},
        CaseLookup{
            "exact spelling first", {"GAME.K7", "GAME.k7"}, {}, "GAME", "GAME.k7", "GAME.dsk"},
        CaseLookup{"directories too",
                   {"SubDir/GAME.K7"},
                   {},
                   "subdir\\game",
                   "SubDir/GAME.K7",
                   "SubDir/game.dsk"},
        CaseLookup{
            "an existing disk image", {"game.k7"}, {"GAME.DSK"}, "game", "game.k7", "GAME.DSK"},
        CaseLookup{
            "only a-z", {"G\xC9ME.k7"}, {"g\xE9me.dsk"}, "g\xC9me", "G\xC9ME.k7", "g\xC9me.dsk"}));

TEST(NamesNewFile, CreatesTheSpellingAsTypedInTheDirectoryFound) {
  VESPALUN_HOST_BOUND("the POSIX host's names: case lookup, links, files that are not files");
  TempDir dir;
  ::mkdir(dir.file("sub").c_str(), 0777);
  dir.write("g\xC9ME.k7", block(1, "other"));  // É and é are other letters than a-z
  const RunResult result = type_name(dir, "SUB/g\xE9ME");
  EXPECT_EQ(result.output, typed_line("SUB/g\xE9ME") + "Fichier non trouve\r\n");
  const RunResult second = type_name(dir, "g\xE9me");
  EXPECT_EQ(second.output, typed_line("g\xE9me") + "Fichier non trouve\r\n");
  EXPECT_EQ(tree(dir.path()), (Tree{"g\xC9ME.k7", "g\xE9me.k7", "sub/", "sub/g\xE9ME.k7"}));
}

// A relative name needs the working directory; an absolute one does not.
TEST(NamesWorkingDirectory, GoneLeavesRelativeNamesWithoutADrive) {
  VESPALUN_HOST_BOUND("the POSIX host's names: case lookup, links, files that are not files");
  TempDir dir;
  ::mkdir(dir.file("gone").c_str(), 0777);
  dir.write("tape.k7", block(1, "ABC"));
  const std::vector<std::string> from_gone = {"sh", "-c",
                                              "cd gone && rmdir ../gone && exec \"$0\" \"$@\""};
  const RunResult relative =
      run_vespalun({.input = "vspcwd1\r", .directory = dir.path(), .prefix = from_gone});
  EXPECT_EQ(relative.output, typed_line("vspcwd1") + report_row(kDrive, at::open_tape));
  EXPECT_FALSE(std::filesystem::exists("/vspcwd1.k7"));
  std::filesystem::remove("/vspcwd1.k7");

  ::mkdir(dir.file("gone").c_str(), 0777);
  const std::string absolute = dos_form_of(dir.path()) + "\\tape";
  const RunResult full =
      run_vespalun({.input = absolute + "\r", .directory = dir.path(), .prefix = from_gone});
  EXPECT_EQ(full.output, typed_line(absolute) + completion());
  EXPECT_EQ(dir.read("tape.dsk"), "ABC");
}

// Windows keeps a current directory for each drive, as DOS did: with C:'s in a directory of its
// own and the run on another drive, C:game is game in that directory.
TEST(NamesOtherDrive, ARelativeNameIsInThatDrivesCurrentDirectory) {
  if (!windows_program()) GTEST_SKIP() << "Windows' drives: POSIX has C: alone";
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  const auto windows_form = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;  // Wine's drive for the root directory
  };
  const std::string here = windows_form(dir.path());
  const std::string on_c = "C:\\" + std::filesystem::path(dir.path()).filename().string();
  std::vector<std::string> words = launch_words("cmd");
  const std::string program = windows_form(launch_words().back());
  words.insert(words.end(),
               {"/c", "mkdir " + on_c + " & copy game.k7 " + on_c + " >nul & cd /d " + on_c +
                          " & cd /d " + here + " & echo C:game| " + program + " & copy " + on_c +
                          "\\game.dsk moved.dsk >nul & rmdir /s /q " + on_c});
  const RunResult result = run_command(words, dir.path());
  EXPECT_EQ(result.output, typed_line("C:game") + completion());
  EXPECT_EQ(dir.read("moved.dsk"), "ABC");
}

// A leading pair of separators: on Windows a network share, a drive with no letter, even where
// the current drive holds the folders it names; on POSIX the root directory.
TEST(NamesShare, IsADriveWithNoLetterOnWindowsOnly) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  const std::string folder = std::filesystem::path(dir.path()).filename().string();
  for (const std::string& typed :
       {"\\\\tmp\\" + folder + "\\game", "//tmp/" + folder + "/game"}) {
    const RunResult result = type_name(dir, typed);
    if (windows_program()) {
      EXPECT_EQ(result.output, typed_line(typed) + report_row(kDrive, at::open_tape));
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(tree(dir.path()), Tree{"game.k7"});
    } else {
      EXPECT_EQ(result.output, typed_line(typed) + completion());
      EXPECT_EQ(dir.read("game.dsk"), "ABC");
    }
  }
}

// Anything but a regular file is refused with 75 and never opened, so nothing can block.
struct NotAFile {
  std::string what;
  bool as_disk_image;  // else as the tape image
  void (*make)(const std::string& path);
};

void PrintTo(const NotAFile& c, std::ostream* out) {
  *out << c.what << (c.as_disk_image ? " as the disk image" : " as the tape image");
}

class NamesNotAFile : public ::testing::TestWithParam<NotAFile> {};

TEST_P(NamesNotAFile, IsRefusedWithoutBlocking) {
  VESPALUN_HOST_BOUND("the POSIX host's names: case lookup, links, files that are not files");
  const NotAFile& c = GetParam();
  TempDir dir;
  const std::string tape = block(1, "ABC");
  if (c.as_disk_image) dir.write("game.k7", tape);
  c.make(dir.file(c.as_disk_image ? "game.dsk" : "game.k7"));
  const RunResult result = type_name(dir, "game");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.output,
            typed_line("game") + report_row("Path/File access error",
                                            c.as_disk_image ? at::open_disk : at::open_tape));
  EXPECT_EQ(result.exit_status, 1);
  if (c.as_disk_image) {
    EXPECT_EQ(dir.read("game.k7"), tape);
  }
}

void make_directory(const std::string& path) { ::mkdir(path.c_str(), 0777); }
void make_fifo(const std::string& path) { ::mkfifo(path.c_str(), 0666); }
void make_unix_socket(const std::string& path) { make_socket(path); }
void link_dev_null(const std::string& path) { ::symlink("/dev/null", path.c_str()); }
void link_dev_zero(const std::string& path) { ::symlink("/dev/zero", path.c_str()); }
void link_directory(const std::string& path) { ::symlink("/", path.c_str()); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, NamesNotAFile,
    ::testing::Values(NotAFile{"a directory", false, make_directory},
                      NotAFile{"a FIFO", false, make_fifo},
                      NotAFile{"a socket", false, make_unix_socket},
                      NotAFile{"/dev/zero through a link", false, link_dev_zero},
                      NotAFile{"a directory through a link", false, link_directory},
                      NotAFile{"a directory", true, make_directory},
                      NotAFile{"a FIFO", true, make_fifo},
                      NotAFile{"a socket", true, make_unix_socket},
                      NotAFile{"/dev/null through a link", true, link_dev_null}));

}  // namespace
}  // namespace vespalun::testing
