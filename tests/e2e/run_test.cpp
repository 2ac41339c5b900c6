#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"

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
