// vespalun-batch on collections named as people name them: each tape's line, status and image
// held against vespalun's own run on the same tape under the same condition (its tape named
// T.k7); a whole folder's lines in order; what the batch never does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "e2e/batch_support.h"
#include "support/conditions.h"
#include "support/harness.h"

namespace vespalun::testing {
namespace {

const TapeAndImage kTape = tape_with_payload(3000);
constexpr std::string_view kOld = "an image of another day";

// Where a case's run happens and what it is given, for a tape of base name base.
struct Place {
  std::string directory;
  std::vector<std::string> arguments;  // the batch's; vespalun types base alone
};

struct Case {
  std::string what;
  std::string base;  // the tape's name without .k7
  // Makes the case in directory for the base name given; where the runs go.
  std::function<Place(const TempDir& directory, const std::string& base)> make;
  bool as_nobody = false;
  bool needs_root = false;
  // The batch's own words where no vespalun run compares (nothing reached a conversion).
  std::optional<std::string> own_words = std::nullopt;
  std::string tape_name_end = ".k7";
};

Place beside(const TempDir& directory, const std::string& base, const std::string& tape) {
  directory.write(base + ".k7", tape);
  return {directory.path(), {"--", base + ".k7"}};
}

// What vespalun's run wrote after the typed name, as a batch line says it.
std::string said(const std::string& output, const std::string& image_path) {
  const std::string typed = prompt() + "T\r\n";
  if (!output.starts_with(typed)) return "<unexpected: " + output + ">";
  std::string rest = output.substr(typed.size());
  if (rest == completion())
    return "converted, " + std::to_string(std::filesystem::file_size(image_path)) + " bytes";
  std::string text;
  std::size_t at = 0;
  while (at < rest.size()) {
    std::size_t end = rest.find("\r\n", at);
    if (end == std::string::npos) end = rest.size();
    if (end > at) text += (text.empty() ? "" : "; ") + rest.substr(at, end - at);
    at = end + 2;
  }
  return text;
}

std::optional<std::string> contents(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return read_file(path);
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"spaces_and_brackets", "Super Tennis (1985)",
       [](const TempDir& d, const std::string& b) { return beside(d, b, kTape.tape); }},
      {"leading_dash", "-dash",
       [](const TempDir& d, const std::string& b) { return beside(d, b, kTape.tape); }},
      {"percent", "100%", [](const TempDir& d, const std::string& b) { return beside(d, b, kTape.tape); }},
      {"copy_number", "oops (1)",
       [](const TempDir& d, const std::string& b) { return beside(d, b, kTape.tape); }},
      {"accents", "été au lac",
       [](const TempDir& d, const std::string& b) { return beside(d, b, kTape.tape); }},
      {"hidden", ".hidden", [](const TempDir& d, const std::string& b) { return beside(d, b, kTape.tape); }},
      {"empty_tape", "empty", [](const TempDir& d, const std::string& b) { return beside(d, b, ""); }},
      {"image_read_only", "locked",
       [](const TempDir& d, const std::string& b) {
         d.write(b + ".dsk", kOld);
         ::chmod(d.file(b + ".dsk").c_str(), 0444);
         return beside(d, b, kTape.tape);
       },
       true},
      {"image_is_a_folder", "boxed",
       [](const TempDir& d, const std::string& b) {
         ::mkdir(d.file(b + ".dsk").c_str(), 0755);
         return beside(d, b, kTape.tape);
       }},
      // vespalun's tape and image on the small disk; the batch's tape elsewhere, its image
      // there by -o, beside a file as large as the tape so that the disk fills alike.
      {"full_disk", "Full Disk",
       [](const TempDir& d, const std::string& b) {
         const std::string disk = d.file("disk");
         if (mount_tmpfs(disk, "size=64k,mode=0777")) return Place{};
         if (b == "T") {
           write_file(disk + "/T.k7", kTape.tape);
           return Place{disk, {}};
         }
         write_file(disk + "/filler", kTape.tape);
         d.write(b + ".k7", kTape.tape);
         return Place{d.path(), {"-o", "disk", "--", b + ".k7"}};
       },
       false, true},
      {"another_file", "notes",
       [](const TempDir& d, const std::string& b) {
         if (b == "T") return beside(d, b, kTape.tape);
         d.write(b + ".txt", kTape.tape);
         return Place{d.path(), {"--", b + ".txt"}};
       },
       false, false, std::nullopt, ".txt"},
      {"dangling_link", "dangling",
       [](const TempDir& d, const std::string& b) {
         ::symlink("nowhere.k7", d.file(b + ".k7").c_str());
         return Place{d.path(), {"--", b + ".k7"}};
       },
       false, false, std::string("Link to nothing")},
      {"missing", "missing",
       [](const TempDir& d, const std::string& b) { return Place{d.path(), {"--", b + ".k7"}}; },
       false, false, std::string("No such file or folder")},
  };
  return table;
}

class BatchTable : public ::testing::TestWithParam<Case> {};

TEST_P(BatchTable, LineStatusAndImageAsVespalunGivesThem) {
  const Case& c = GetParam();
  if (c.as_nobody || c.needs_root) {
    if (const auto why = needs_root()) GTEST_SKIP() << *why;
  }
  if (c.as_nobody) VESPALUN_HOST_BOUND("Wine runs for the user whose prefix it is alone");
  if (c.what == "dangling_link") VESPALUN_HOST_BOUND("Wine lists no link that leads nowhere");

  const TempDir batch_directory;
  const Place place = c.make(batch_directory, c.base);
  ASSERT_FALSE(place.directory.empty()) << "no small disk";
  const std::vector<std::string> before = tree(batch_directory.path());
  BatchOptions options{place.directory};
  std::optional<NobodysBinary> nobodys;
  if (c.as_nobody) {
    nobodys.emplace(batch_program());
    options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    options.program = nobodys->path();
  }
  const BatchResult batch = run_batch(place.arguments, options);
  const std::string tape = place.arguments.back();
  const std::string image_name = c.base + ".dsk";
  const std::string image =
      (c.what == "full_disk" ? batch_directory.file("disk/") : batch_directory.file("")) +
      (c.tape_name_end == ".k7" ? image_name : c.base + c.tape_name_end + ".dsk");

  std::string expected;
  std::optional<std::string> expected_image;
  if (c.own_words) {
    expected = *c.own_words;
    EXPECT_EQ(tree(batch_directory.path()), before) << "something was made";
  } else {
    const TempDir reference;
    const Place there = c.make(reference, "T");
    RunOptions run{"T\r\n"};
    run.directory = there.directory;
    if (c.as_nobody) run = as_nobody(run);
    const RunResult vespalun = run_vespalun(run);
    expected = said(vespalun.output, there.directory + "/T.dsk");
    expected_image = contents(there.directory + "/T.dsk");
    EXPECT_EQ(contents(image), expected_image);
  }
  EXPECT_EQ(batch.output, tape + ": " + expected + "\n" +
                              (expected.starts_with("converted") ? "1 converted, 0 failed\n"
                                                                 : "0 converted, 1 failed\n"));
  EXPECT_EQ(batch.exit_status, expected.starts_with("converted") ? 0 : 1);
  EXPECT_EQ(batch.error, "");
}

INSTANTIATE_TEST_SUITE_P(Collections, BatchTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.what; });

// The tapes of a folder in the byte order of their names, whatever their case or a leading
// dot; other files and subfolders left out, or the subfolders taken with -r.
TEST(BatchFolder, TakesItsTapesInNameOrder) {
  const TempDir directory;
  const std::string names[] = {"Super Tennis (1985).k7", "-dash.k7", "100%.k7", "oops (1).k7",
                               "été au lac.k7", "UPPER.K7", ".hidden.k7", "b.k7"};
  ::mkdir(directory.file("coll").c_str(), 0755);
  ::mkdir(directory.file("coll/sub").c_str(), 0755);
  ::mkdir(directory.file("coll/folder.k7").c_str(), 0755);
  for (const std::string& name : names) write_file(directory.file("coll/" + name), kTape.tape);
  write_file(directory.file("coll/empty.k7"), "");
  write_file(directory.file("coll/notes.txt"), kTape.tape);
  write_file(directory.file("coll/sub/deep.k7"), kTape.tape);
  write_file(directory.file("coll/folder.k7/inner.k7"), kTape.tape);
  const std::string line = ": converted, " + std::to_string(kTape.image.size()) + " bytes";
  // A folder's path and its entry's name joined as the host joins them.
  const std::string in = windows_program() ? "coll\\" : "coll/";
  const std::vector<std::string> plain = {
      in + "-dash.k7" + line, in + ".hidden.k7" + line, in + "100%.k7" + line,
      in + "Super Tennis (1985).k7" + line, in + "UPPER.K7" + line, in + "b.k7" + line,
      in + "empty.k7: Fichier non trouve", in + "oops (1).k7" + line,
      in + "été au lac.k7" + line, "8 converted, 1 failed"};
  const BatchResult flat = run_batch({"coll"}, {directory.path()});
  EXPECT_EQ(batch_lines(flat.output), plain);
  EXPECT_EQ(flat.exit_status, 1);
  for (const std::string& name : names) {
    EXPECT_EQ(read_file(directory.file("coll/" + name.substr(0, name.size() - 3) + ".dsk")),
              kTape.image);
  }
  EXPECT_FALSE(std::filesystem::exists(directory.file("coll/sub/deep.dsk")));

  std::vector<std::string> deep = plain;
  const std::string separator = windows_program() ? "\\" : "/";
  deep.insert(deep.begin() + 7, in + "folder.k7" + separator + "inner.k7" + line);
  deep.insert(deep.begin() + 9, in + "sub" + separator + "deep.k7" + line);
  deep.back() = "10 converted, 1 failed";
  EXPECT_EQ(batch_lines(run_batch({"-r", "coll", "-j", "3"}, {directory.path()}).output), deep);
}

// Without a path, the current folder, its tapes shown by their names.
TEST(BatchFolder, TakesTheCurrentFolderWithoutAPath) {
  const TempDir directory;
  directory.write("a.k7", kTape.tape);
  directory.write("b.K7", "");
  const BatchResult result = run_batch({}, {directory.path()});
  EXPECT_EQ(batch_lines(result.output),
            (std::vector<std::string>{
                "a.k7: converted, " + std::to_string(kTape.image.size()) + " bytes",
                "b.K7: Fichier non trouve", "1 converted, 1 failed"}));
  EXPECT_EQ(result.exit_status, 1);
  // And nothing at all: none converted, none failed.
  const TempDir none;
  const BatchResult nothing = run_batch({}, {none.path()});
  EXPECT_EQ(nothing.output, "0 converted, 0 failed\n");
  EXPECT_EQ(nothing.exit_status, 0);
}

// The batch's own output going into a tape's image, or appended to the tape: that tape's row,
// as vespalun refuses the same redirection, the tape's bytes untouched and nothing converted.
TEST(BatchFolder, OutputIntoARunsFileIsRefused) {
  VESPALUN_HOST_BOUND("Wine cannot say which file a handle that a POSIX shell redirected is");
  for (const std::string redirection : {">game.dsk", ">>game.k7"}) {
    const TempDir directory;
    directory.write("game.k7", kTape.tape);
    BatchOptions options;
    options.directory = directory.path();
    options.prefix = {"sh", "-c", "exec \"$@\" " + redirection, "sh"};
    const BatchResult result = run_batch({"game.k7"}, options);
    EXPECT_EQ(result.exit_status, 1) << redirection;
    const std::string address = redirection == ">game.dsk" ? "015B" : "00E9";
    const std::string log =
        "game.k7: Path/File access error in module VESPALUN at address 0F6B:" + address +
        "\n0 converted, 1 failed\n";
    if (redirection == ">game.dsk") {
      EXPECT_EQ(directory.read("game.dsk"), log);
      EXPECT_EQ(directory.read("game.k7"), kTape.tape);
    } else {
      EXPECT_EQ(directory.read("game.k7"), kTape.tape + log);
      EXPECT_FALSE(std::filesystem::exists(directory.file("game.dsk")));
    }
  }
}

// One tape given three times, and another name of it: converted as vespalun runs would be, one
// after the other, or side by side under their holds: on Windows, a run that holds the tape
// refuses another its opening ("Permission denied"), as two vespalun.exe runs do.
TEST(BatchFolder, TwoPathsOfOneFile) {
  const TempDir directory;
  directory.write("a.k7", kTape.tape);
  ASSERT_EQ(::link(directory.file("a.k7").c_str(), directory.file("b.k7").c_str()), 0);
  const std::string line = ": converted, " + std::to_string(kTape.image.size()) + " bytes";
  for (const std::string jobs : {"1", "4"}) {
    std::filesystem::remove(directory.file("b.dsk"));
    const BatchResult result =
        run_batch({"-j", jobs, "a.k7", "a.k7", "b.k7", "a.k7"}, {directory.path()});
    std::vector<std::string> expected = {"a.k7" + line, "a.k7" + line, "b.k7" + line,
                                         "a.k7" + line, "4 converted, 0 failed"};
    const std::vector<std::string> lines = batch_lines(result.output);
    if (jobs == "4" && windows_program() && lines.size() == 5 && lines[2] != expected[2]) {
      expected[2] = "b.k7: Permission denied in module VESPALUN at address 0F6B:00E9";
      expected[4] = "3 converted, 1 failed";
    } else {
      EXPECT_EQ(directory.read("b.dsk"), kTape.image);
    }
    EXPECT_EQ(lines, expected) << "-j " << jobs;
    EXPECT_EQ(directory.read("a.dsk"), kTape.image);
  }
}

// A tape deep below folders, its path far longer than Windows' 260 characters, found in its
// folder and named on the command line.
TEST(BatchFolder, LongPaths) {
  const TempDir directory;
  std::string folder = "tapes";
  for (int i = 0; i < 8; ++i) folder += "/a folder named at length, " + std::to_string(i);
  std::filesystem::create_directories(directory.file(folder));
  write_file(directory.file(folder + "/Été (long).k7"), kTape.tape);
  const std::string line = ": converted, " + std::to_string(kTape.image.size()) + " bytes";
  std::string shown = folder + "/Été (long).k7";
  if (windows_program()) std::replace(shown.begin(), shown.end(), '/', '\\');
  const BatchResult found = run_batch({"-r", "tapes"}, {directory.path()});
  EXPECT_EQ(found.output, shown + line + "\n1 converted, 0 failed\n");
  EXPECT_EQ(read_file(directory.file(folder + "/Été (long).dsk")), kTape.image);
  std::filesystem::remove(directory.file(folder + "/Été (long).dsk"));
  const BatchResult named = run_batch({shown}, {directory.path()});
  EXPECT_EQ(named.output, shown + line + "\n1 converted, 0 failed\n");
  EXPECT_EQ(read_file(directory.file(folder + "/Été (long).dsk")), kTape.image);
}

// -j 1 and -j 8 on a few hundred tapes: the same lines and the same images.
TEST(BatchJobs, SideBySideChangesNothing) {
  const TempDir one;
  const TempDir eight;
  std::mt19937 random(29);
  for (int i = 0; i < 300; ++i) {
    const std::string tape = i % 50 == 7 ? "" : random_tape(random, 1 + i % 20);
    const std::string name = "tape " + std::to_string(i * 7919 % 1000) + ".k7";
    one.write(name, tape);
    eight.write(name, tape);
  }
  const BatchResult first = run_batch({"-j", "1", "."}, {one.path()});
  const BatchResult second = run_batch({"--jobs=8", "."}, {eight.path()});
  EXPECT_EQ(first.output, second.output);
  EXPECT_TRUE(first.output.ends_with("294 converted, 6 failed\n")) << first.output;
  EXPECT_EQ(first.exit_status, 1);
  EXPECT_EQ(second.exit_status, 1);
  ASSERT_EQ(one.entries(), eight.entries());
  for (const std::string& name : one.entries()) EXPECT_EQ(one.read(name), eight.read(name)) << name;
}

// find -print0 | vespalun-batch --files-from=- -0: a name with a line feed in it is one path, and
// its line shows the line feed as '?'.
TEST(BatchLists, NulSeparatedFromStandardInput) {
  VESPALUN_HOST_BOUND("Windows names hold no line feed");
  const TempDir directory;
  directory.write("two\nlines.k7", kTape.tape);
  directory.write("plain.k7", kTape.tape);
  const std::string line = ": converted, " + std::to_string(kTape.image.size()) + " bytes";
  BatchOptions options{directory.path()};
  options.input = std::string("two\nlines.k7\0plain.k7\0", 22);
  const BatchResult result = run_batch({"--files-from=-", "-0"}, options);
  EXPECT_EQ(result.output, "two?lines.k7" + line + "\nplain.k7" + line + "\n2 converted, 0 failed\n");
  EXPECT_EQ(directory.read("two\nlines.dsk"), kTape.image);
  // One a line, from a file, with the paths of the command line before it.
  directory.write("list", "plain.k7\n\nnone.k7\n");
  const BatchResult listed = run_batch({"--files-from", "list", "two\nlines.k7"}, {directory.path()});
  EXPECT_EQ(listed.output, "two?lines.k7" + line + "\nplain.k7" + line +
                               "\nnone.k7: No such file or folder\n2 converted, 1 failed\n");
}

// A wrong command line: status 2, the reason on standard error, nothing read or written.
TEST(BatchUsage, WrongCommandLinesTouchNothing) {
  const TempDir directory;
  directory.write("a.k7", kTape.tape);
  const std::vector<std::vector<std::string>> lines = {
      {"-x"},          {"--recursive=yes"}, {"--bogus", "a.k7"}, {"-o", "missing", "a.k7"},
      {"-o", "a.k7"},  {"-j", "0"},         {"-j", "many"},      {"--jobs"},
      {"--files-from=missing"}, {"a.k7", "-q"}, {"-r0x"},
  };
  for (const std::vector<std::string>& arguments : lines) {
    const BatchResult result = run_batch(arguments, {directory.path()});
    EXPECT_EQ(result.exit_status, 2) << arguments.front();
    EXPECT_EQ(result.output, "") << arguments.front();
    EXPECT_TRUE(result.error.starts_with("vespalun-batch: ")) << result.error;
    EXPECT_TRUE(result.error.ends_with("Try 'vespalun-batch --help' for more information.\n"))
        << result.error;
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"a.k7"}) << arguments.front();
  }
}

TEST(BatchUsage, HelpAndVersion) {
  const TempDir directory;
  const BatchResult help = run_batch({"--help"}, {directory.path()});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.output.starts_with("Usage: vespalun-batch [OPTION]... [PATH]...")) << help.output;
  EXPECT_NE(help.output.find("--files-from=FILE"), std::string::npos);
  if (windows_program()) {
    EXPECT_EQ(run_batch({"/?"}, {directory.path()}).output, help.output);
  }
  const BatchResult version = run_batch({"--version"}, {directory.path()});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(version.output.starts_with("vespalun-batch ")) << version.output;
  EXPECT_EQ(directory.entries(), std::vector<std::string>{});
}

// The progress row on a terminal's standard error, gone at the end; the lines on standard
// output alone.
TEST(BatchProgress, OnATerminalsStandardErrorOnly) {
  VESPALUN_HOST_BOUND("Wine's console is no terminal of script's");
  const TempDir directory;
  for (int i = 0; i < 3; ++i) directory.write("t" + std::to_string(i) + ".k7", kTape.tape);
  std::string command = "exec";
  for (const std::string& word : launch_words(batch_program())) command += " '" + word + "'";
  command += " -j 1 . >out";
  const RunResult shown = run_command({"script", "-q", "-e", "-c", command, "/dev/null"},
                                      directory.path());
  EXPECT_EQ(shown.exit_status, 0) << shown.output;
  EXPECT_NE(shown.output.find("/3 tapes, "), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find(" left"), std::string::npos) << shown.output;
  // Erased at the end: the last bytes blank it and go back to its start.
  EXPECT_TRUE(shown.output.ends_with(" \r")) << shown.output;
  EXPECT_EQ(batch_lines(directory.read("out")).back(), "3 converted, 0 failed");
  EXPECT_EQ(directory.read("out").find('\r'), std::string::npos);
}

}  // namespace
}  // namespace vespalun::testing
