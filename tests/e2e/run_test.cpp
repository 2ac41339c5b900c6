#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/locations.h"

namespace vespalun::testing {
namespace {

const std::string kExampleOutput =
    "Nom du fichier sans extension : game\r\n"
    "\r\n"
    "Conversion terminee\r\n"
    "Merci d'avoir utilise MIRABELL\r\n";

TEST(Run, ConvertsOneDataBlockWithBothStreamsRedirected) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC", 0x99));
  const RunResult result = run_vespalun({.input = "game\r", .directory = dir.path()});
  EXPECT_EQ(result.output, kExampleOutput);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
}

TEST(Run, WritesTheSameBytesToAFileAsStandardOutput) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC", 0x99));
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
  std::optional<std::string> tape;  // nothing: no tape image
  std::string ending;               // the last bytes written
  int status;
};

void PrintTo(const EndStatus& c, std::ostream* out) { *out << c.what; }

class RunEnds : public ::testing::TestWithParam<EndStatus> {};

TEST_P(RunEnds, TellTheCallerWhetherTheRunConverted) {
  const EndStatus& c = GetParam();
  TempDir dir;
  if (c.tape) dir.write("game.k7", *c.tape);
  const RunResult result = run_vespalun({.input = c.input, .directory = dir.path()});
  EXPECT_TRUE(result.output.ends_with(c.ending)) << result.output;
  EXPECT_EQ(result.exit_status, c.status) << result.output;
  EXPECT_EQ(dir.exists("game.dsk"), c.ending == completion());
}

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
  const auto readme = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                      "README.md";
  std::ifstream in(readme);
  std::vector<ExampleCommand> commands;
  bool in_section = false;
  bool in_block = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) in_section = line == "## A first conversion";
    if (!in_section) continue;
    if (line.starts_with("```")) {
      if (in_block) break;
      in_block = line == "```console";
      continue;
    }
    if (!in_block) continue;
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
    const std::string typed = "| vespalun |";
    if (const std::size_t at = c.command.find(typed); at != std::string::npos) {
      c.command.replace(at, typed.size(), "| " + launch + " |");
    }
    const RunResult result = run_command({"sh", "-c", c.command}, dir.path());
    EXPECT_EQ(result.output, c.output) << c.command;
    EXPECT_EQ(result.exit_status, 0) << c.command;
  }
}

}  // namespace
}  // namespace vespalun::testing
