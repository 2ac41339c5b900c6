// The only arguments the program answers: --help (and /? on Windows) and --version, on standard
// output alone, touching no file and reading nothing. Any other argument is ignored.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace vespalun::testing {
namespace {

// The program with arguments, its standard input a pipe holding `input`, and whatever it left
// of that input after its own output.
RunResult run_with(const std::vector<std::string>& arguments, const TempDir& dir,
                   const std::string& input = "game\r") {
  std::vector<std::string> words = {"sh", "-c",
                                    "printf '%s' \"$0\" | { \"$@\"; status=$?; cat; exit $status; }",
                                    input};
  for (const std::string& word : launch_words()) words.push_back(word);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run_command(words, dir.path());
}

TEST(ProcessArguments, HelpShowsTheUsageAndTouchesNothing) {
  std::vector<std::string> forms = {"--help"};
  if (windows_program()) forms.insert(forms.end(), {"/?", "-?"});
  for (const std::string& form : forms) {
    TempDir dir;
    const RunResult result = run_with({"ignored", form}, dir);
    EXPECT_EQ(result.exit_status, 0) << form;
    const std::string& text = result.output;
    EXPECT_TRUE(text.starts_with("Usage: vespalun")) << text;
    EXPECT_NE(text.find("NAME.k7"), std::string::npos) << text;
    EXPECT_NE(text.find("Keys while the name is typed:"), std::string::npos) << text;
    EXPECT_NE(text.find(windows_program() ? "Ctrl+Break" : "Ctrl+Z"), std::string::npos) << text;
    EXPECT_NE(text.find("Ctrl+\\"), std::string::npos) << "a break key of both: " << text;
    EXPECT_NE(text.find(windows_program() ? "The manual: vespalun.txt" : "The manual: man vespalun"),
              std::string::npos)
        << text;
    // Lines end as the system's text files do; the standard input is left whole.
    const std::string line_end = windows_program() ? "\r\n" : "\n";
    EXPECT_TRUE(text.ends_with(line_end + "game\r")) << text;
    EXPECT_EQ(text.find(prompt()), std::string::npos) << text;
    if (!windows_program()) {
      EXPECT_EQ(text.find('\r'), text.size() - 1) << text;
    }
    // Read in a console of 80 columns, where a full row would wrap.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with('\r')) line.pop_back();
      EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << form;
  }
}

TEST(ProcessArguments, VersionShowsTheVersion) {
  TempDir dir;
  const RunResult result = run_with({"--version"}, dir);
  EXPECT_EQ(result.exit_status, 0);
  // As GNU tools give it: the name and version, the copyright, the licence, no warranty.
  EXPECT_TRUE(std::regex_match(
      result.output, std::regex("vespalun [0-9]+\\.[0-9]+(\\.[0-9]+)?\r?\n"
                                "Copyright \\(C\\) 20[0-9]{2} the vespalun authors\r?\n"
                                "License MIT: <https://[^>]+>\\.\r?\n"
                                "This is free software: .*\r?\n"
                                "There is NO WARRANTY, to the extent permitted by law\\.\r?\ngame\r")))
      << result.output;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(ProcessArguments, AnyOtherArgumentIsIgnored) {
  TempDir dir;
  dir.write("game.k7", block(1, "ABC"));
  const RunResult result =
      run_with({"-h", "--helpme", "game", windows_program() ? "/h" : "/?"}, dir, "game\r");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, prompt() + "game\r\n" + completion());
  EXPECT_EQ(dir.read("game.dsk"), "ABC");
}

TEST(ProcessArguments, HelpThatCannotBeWrittenIsAFailure) {
  if (windows_program()) GTEST_SKIP() << "no /dev/full for the Windows program";
  TempDir dir;
  std::vector<std::string> words = {"sh", "-c", "\"$@\" > /dev/full", "sh"};
  for (const std::string& word : launch_words()) words.push_back(word);
  words.push_back("--help");
  EXPECT_EQ(run_command(words, dir.path()).exit_status, 1);
}

}  // namespace
}  // namespace vespalun::testing
