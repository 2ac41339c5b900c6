// cmake --install puts the program and its manual page in place; the page reads as a manual.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/harness.h"

namespace vespalun::testing {
namespace {

bool on_path(const std::string& program) {
  return run_command({"sh", "-c", "command -v " + program}).exit_status == 0;
}

std::string manual_source() { return std::string(VESPALUN_SOURCE_DIR) + "/doc/vespalun.1"; }

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Install, PutsTheProgramAndTheManualPageUnderDestdir) {
  TempDir root;
  const RunResult installed = run_command({"env", "DESTDIR=" + root.path(), VESPALUN_CMAKE,
                                           "--install", VESPALUN_BUILD_DIR, "--prefix",
                                           "/usr/local"});
  ASSERT_EQ(installed.exit_status, 0) << installed.output;
  EXPECT_EQ(::access(root.file("usr/local/bin/vespalun").c_str(), X_OK), 0) << installed.output;
  EXPECT_EQ(root.read("usr/local/share/man/man1/vespalun.1"), contents(manual_source()));
}

TEST(Install, ManualPageHasTheUsualSectionsAndEveryReportRow) {
  if (!on_path("groff")) GTEST_SKIP() << "groff is not installed";
  const RunResult warnings =
      run_command({"groff", "-man", "-Tutf8", "-ww", "-z", manual_source()});
  EXPECT_EQ(warnings.output, "");
  const RunResult page = run_command({"groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n",
                                      "-rHY=0", manual_source()});
  ASSERT_EQ(page.exit_status, 0) << page.output;
  const std::string& text = page.output;
  std::size_t at = 0;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "FILES", "DIAGNOSTICS",
                              "EXIT STATUS", "EXAMPLES"}) {
    const std::size_t found = text.find("\n" + std::string(section) + "\n", at);
    EXPECT_NE(found, std::string::npos) << section << " missing or out of order";
    if (found != std::string::npos) at = found;
  }
  const std::size_t diagnostics = text.find("\nDIAGNOSTICS\n");
  for (const char* message :
       {"Out of memory", "Out of string space", "Device fault", "File not found",
        "Device I/O error", "Disk full", "Input past end of file", "Bad record number",
        "Bad file name", "Too many files", "Device unavailable", "Permission denied",
        "Disk not ready", "Disk-media error", "Path/File access error", "Path not found"}) {
    EXPECT_NE(text.find(std::string(message) + " in module VESPALUN at address 0F6B:", diagnostics),
              std::string::npos)
        << message;
  }
  for (const char* text_shown : {"*Break*", "Hit any key to return to system", "Redo from start",
                                 "Fichier non trouve", "Conversion terminee"}) {
    EXPECT_NE(text.find(text_shown), std::string::npos) << text_shown;
  }
}

}  // namespace
}  // namespace vespalun::testing
