/*
 * Runs the built program end to end in temporary directories and compares its exact output, exit
 * status and files left behind. Fixed cases and a table of run endings feed it tapes made with
 * block() and names typed on standard input. The remaining tests take their commands and scripts
 * from README.md at run time, through two small line parsers, so an edit to those README sections
 * can make a test fail. A count is asserted on what the parsers return before anything is run,
 * which also catches a README that could not be read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/batch_support.h"
#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

// Spelled out byte for byte rather than built from prompt() and completion(), so these two tests
// do not depend on those helpers. The input ends in 0x0D alone; the line feed after "game" is the
// program's own.
const std::string kExampleOutput =
    "Nom du fichier sans extension : game\r\n"
    "\r\n"
    "Conversion terminee\r\n"
    "Merci d'avoir utilise MIRABELL\r\n";

TEST(Run, ConvertsOneDataBlockWithBothStreamsRedirected) {
  TempDir dir;
  // The trailer byte 0x99 must not reach the disk image, which holds the three payload bytes
  // alone.
  dir.write("game.k7", block(1, "ABC", 0x99));
  const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
  EXPECT_EQ(result.output, kExampleOutput);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
}

TEST(Run, WritesTheSameBytesToAFileAsStandardOutput) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC", 0x99));
  // The words that launch the program follow the prefix, so sh sees the first as $0 and the rest
  // as "$@". The shell sends standard output to out.txt, which is why result.output is expected
  // empty.
  const RunResult result = run_vespalun({.input = "game\r",
                                         .input_from_file = true,
                                         .directory = dir.path(),
                                         .prefix = {"sh", "-c", "\"$0\" \"$@\" >out.txt"}});
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.read("out.txt"), kExampleOutput);
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
}

// Every end of a run and the status it gives the caller: 0 where the disk image was written or
// nothing was asked, 1 wherever the run ends without converting.
struct EndStatus {
  std::string what;
  std::string input;
  // An absent tape and an empty one are separate cases, though both end in "Fichier non trouve"
  // with status 1.
  std::optional<std::string> tape;  // nothing: no tape image
  std::string ending;               // the last bytes written
  int status;
};

// Failure messages then show the case's name instead of a dump of the struct's bytes.
void PrintTo(const EndStatus& c, std::ostream* out) { *out << c.what; }

class RunEnds : public ::testing::TestWithParam<EndStatus> {};

TEST_P(RunEnds, TellTheCallerWhetherTheRunConverted) {
  const EndStatus& c = GetParam();
  TempDir dir;
  if (c.tape) dir.write("game.k7", *c.tape);
  const RunResult result = run_vespalun({.input = c.input, .directory = dir.path()});
  EXPECT_TRUE(result.output.ends_with(c.ending)) << result.output;
  EXPECT_EQ(result.exit_status, c.status) << result.output;
  // The expected ending also decides whether a disk image must exist: completion() requires one
  // and every other ending forbids it.
  EXPECT_EQ(dir.exists("game.dsk"), c.ending == completion());
}

// EmptyName, Break and InputPastEnd are given a tape that would convert, so the absence of
// game.dsk there comes from the input and not from the tape.
INSTANTIATE_TEST_SUITE_P(
    Table, RunEnds,
    ::testing::Values(
        EndStatus{"Completion", "game\r", block(1, "ABC"), completion(), 0},
        EndStatus{"EmptyName", "  \r", block(1, "ABC"), prompt() + "  \r\n", 0},
        EndStatus{"MissingTape", "game\r", std::nullopt, "Fichier non trouve\r\n", 1},
        EndStatus{"EmptyTape", "game\r", "", "Fichier non trouve\r\n", 1},
        EndStatus{"ReportRow", "nodir/game\r", std::nullopt,
                  report_row("Path not found", at::open_tape), 1},
        EndStatus{"Break", "gam\x03", block(1, "ABC"), prompt() + "*Break*", 1},
        EndStatus{"InputPastEnd", "gam", block(1, "ABC"),
                  report_row("Input past end of file", at::read_name), 1}),
    [](const auto& info) { return info.param.what; });

// The commands of the README's first conversion, each followed by the lines it prints.
struct ExampleCommand {
  std::string command;
  std::string output;
};

std::vector<ExampleCommand> readme_example() {
  // Three parents up from tests/e2e/run_test.cpp is the root of the source tree. The path is the
  // one the compiler was given, so the sources must still be there when the test runs.
  const auto readme = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                      "README.md";
  std::ifstream in(readme);
  std::vector<ExampleCommand> commands;
  bool in_section = false;
  bool in_block = false;
  for (std::string line; std::getline(in, line);) {
    // Only second-level headings switch sections: "### " does not start with "## ", so a
    // subsection stays within its parent.
    if (line.starts_with("## ")) in_section = line == "## A first conversion";
    if (!in_section) continue;
    if (line.starts_with("```")) {
      // The closing fence ends the search, so only the first console block of the section is read.
      // A block of another kind before it leaves in_block false at both of its fences.
      if (in_block) break;
      in_block = line == "```console";
      continue;
    }
    if (!in_block) continue;
    // A "$ " line opens a new command, and the lines up to the next one are its expected output.
    // Lines ahead of the first command are dropped.
    if (line.starts_with("$ ")) {
      commands.push_back({line.substr(2), ""});
    } else if (!commands.empty()) {
      commands.back().output += line + "\n";
    }
  }
  return commands;
}

TEST(Run, ReadmeExampleIsWhatTheBinaryPrints) {
  const std::vector<ExampleCommand> commands = readme_example();
  ASSERT_EQ(commands.size(), 3u) << "the README's first conversion has changed its shape";
  TempDir dir;
  std::string launch;
  for (const std::string& word : launch_words()) {
    launch += (launch.empty() ? "'" : " '") + word + "'";
  }
  for (ExampleCommand c : commands) {
    // The pipes are part of the pattern, so the word vespalun elsewhere in a command stays as
    // printed. "a | vespalun | b" becomes "a | 'path' | b".
    const std::string typed = "| vespalun |";
    if (const std::size_t at = c.command.find(typed); at != std::string::npos) {
      c.command.replace(at, typed.size(), "| " + launch + " |");
    }
    // The commands share one directory and run in README order, so a later one can use the files
    // of an earlier one. For a pipeline, sh returns the status of its last command.
    const RunResult result = run_command({"sh", "-c", c.command}, dir.path());
    EXPECT_EQ(result.output, c.output) << c.command;
    EXPECT_EQ(result.exit_status, 0) << c.command;
  }
}

// The code blocks of one kind (sh, bat) in a section of the README.
std::vector<std::string> readme_blocks(std::string_view section, std::string_view kind) {
  const auto readme = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                      "README.md";
  std::ifstream in(readme);
  std::vector<std::string> blocks;
  bool in_section = false;
  bool in_block = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) in_section = line.substr(3) == section;
    if (!in_section) continue;
    if (line.starts_with("```")) {
      // A fence closes an open block, or opens one if its label equals kind. With kind "sh", a
      // "bat" block is passed over: neither its label nor its bare closing fence matches.
      in_block = !in_block && line.substr(3) == kind;
      if (in_block) blocks.emplace_back();
      continue;
    }
    if (in_block) blocks.back() += line + "\n";
  }
  return blocks;
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// The README's recipe for a whole collection, as printed there: sh for this program, cmd for
// vespalun-batch.exe, each found on the PATH as a user who installed it finds it. Tapes with
// names that DOS refuses are converted under their own names, and the failure is listed with
// its reason and told by the status.
TEST(RunScripting, TheReadmeRecipeConvertsACollection) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  // The type 2 block is not copied, so this tape gives "XYZ" and "!", the 4 bytes listed in the
  // log.
  dir.write("a very long name.v2.k7", block(1, "XYZ") + block(2, "no") + block(1, "!"));
  dir.write("-dash.k7", block(1, "ABC"));
  dir.write("UPPER.K7", block(1, "ABC"));
  dir.write("empty.k7", "");
  const std::filesystem::path vespalun = launch_words().back();
  // The log is compared whole, so order counts. These are in byte order: "-" is 0x2D, "U" 0x55,
  // and the lowercase letters come after them.
  std::vector<std::string> lines = {"-dash.k7: converted, 3 bytes",
                                    "UPPER.K7: converted, 3 bytes",
                                    "a very long name.v2.k7: converted, 4 bytes",
                                    "empty.k7: Fichier non trouve", "game.k7: converted, 3 bytes",
                                    "4 converted, 1 failed"};
  std::string log;
  RunResult result;
  if (windows_program()) {
    const std::vector<std::string> scripts = readme_blocks("Collections", "bat");
    ASSERT_EQ(scripts.size(), 1u) << "the README's Collections section has changed its shape";
    std::string script;
    // The README parser ends lines with a line feed alone; the batch file is written with CR LF.
    for (const char c : scripts[0]) script += c == '\n' ? std::string("\r\n") : std::string(1, c);
    dir.write("convert.cmd", "@echo off\r\n" + script);
    // cmd finds vespalun-batch.exe, beside vespalun.exe, through its PATH.
    std::string folder = "Z:" + vespalun.parent_path().string();
    // Z: is the drive on which Wine shows the host's root, so /build/bin becomes Z:\build\bin.
    for (char& c : folder) c = c == '/' ? '\\' : c;
    dir.write("try.cmd", "@echo off\r\nset PATH=" + folder + ";%PATH%\r\ncall convert.cmd\r\n");
    std::vector<std::string> words = launch_words("cmd");
    words.insert(words.end(), {"/c", "try.cmd"});
    result = run_command(words, dir.path());
    EXPECT_EQ(result.output, "Some tapes were not converted: see converted.log\r\n");
    for (const std::string& line : lines) log += line + "\r\n";
  } else {
    const std::vector<std::string> scripts = readme_blocks("Collections", "sh");
    // Two sh blocks are expected in the section, but only the first is run.
    ASSERT_EQ(scripts.size(), 2u) << "the README's Collections section has changed its shape";
    dir.write("convert.sh", scripts[0]);
    // The program under test as `vespalun-batch` on the PATH.
    TempDir bin;
    std::string launch = "#!/bin/sh\nexec";
    for (const std::string& word : launch_words(batch_program()))
      launch += " " + quoted(word);
    // exec replaces the wrapper's shell, so the program's status reaches the recipe directly, and
    // "$@" keeps names with blanks as single arguments.
    bin.write("vespalun-batch", launch + " \"$@\"\n");
    ::chmod(bin.file("vespalun-batch").c_str(), 0755);
    // sort -z in byte order, as the C locale has it.
    result = run_command({"sh", "-c", "LC_ALL=C PATH=\"$0:$PATH\" sh convert.sh", bin.path()},
                         dir.path());
    EXPECT_EQ(result.output, "");
    // One failed tape, empty.k7, is enough for status 1 although four were converted.
    EXPECT_EQ(result.exit_status, 1);
    // The sh recipe's log shows each tape with a leading "./"; the closing count has none.
    for (const std::string& line : lines) log += (line.ends_with("failed") ? "" : "./") + line + "\n";
  }
  EXPECT_EQ(dir.read("converted.log"), log);
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
  EXPECT_EQ(dir.read("-dash.dsk"), "ABC");
  EXPECT_EQ(dir.read("UPPER.dsk"), "ABC");
  // Only the last extension is replaced, so the ".v2" inside the name survives.
  EXPECT_EQ(dir.read("a very long name.v2.dsk"), "XYZ!");
  EXPECT_FALSE(dir.exists("empty.dsk"));
}

}  // namespace
}  // namespace vespalun::testing
