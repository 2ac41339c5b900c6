// cmake --install puts the program, its manual page and its copyright in place; the page reads
// as a manual, in its POSIX text and in its Windows one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/harness.h"

namespace vespalun::testing {
namespace {

// "command -v" is built into the shell, hence sh -c. The name is pasted in unquoted, so it must be
// a plain word.
bool on_path(const std::string& program) {
  return run_command({"sh", "-c", "command -v " + program}).exit_status == 0;
}

std::string manual_source() { return std::string(VESPALUN_SOURCE_DIR) + "/doc/vespalun.1"; }

// Binary mode keeps the bytes as they are for the comparison with the unpacked page; a file that
// cannot be opened gives an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Install, PutsTheProgramAndTheManualPageUnderDestdir) {
  VESPALUN_HOST_BOUND("installs the native build");
  VESPALUN_EMULATOR_BOUND("installs the native build, which holds nothing of the target's");
  TempDir root;
  // DESTDIR goes in front of the prefix, so /usr/local/bin lands in the temporary directory and
  // the system's own stays untouched.
  const RunResult installed = run_command({"env", "DESTDIR=" + root.path(), VESPALUN_CMAKE,
                                           "--install", VESPALUN_BUILD_DIR, "--prefix",
                                           "/usr/local"});
  ASSERT_EQ(installed.exit_status, 0) << installed.output;
  EXPECT_EQ(::access(root.file("usr/local/bin/vespalun").c_str(), X_OK), 0) << installed.output;
  const RunResult manual =
      run_command({"gzip", "-dc", root.file("usr/local/share/man/man1/vespalun.1.gz")});
  EXPECT_EQ(manual.output, contents(manual_source()));
  EXPECT_NE(root.read("usr/local/share/doc/vespalun/copyright").find("License: Expat"),
            std::string::npos);
  EXPECT_TRUE(root.exists("usr/local/share/doc/vespalun/changelog.gz"));
}

TEST(Install, ManualPageHasTheUsualSectionsAndEveryReportRow) {
  VESPALUN_HOST_BOUND("reads the manual's source");
  VESPALUN_EMULATOR_BOUND("reads the manual's source, which holds nothing of the target's");
  if (!on_path("groff")) GTEST_SKIP() << "groff is not installed";
  for (const char* text_of : {"-rW0", "-rW1"}) {  // POSIX, Windows
    SCOPED_TRACE(text_of);
    // -z drops the formatted page and -ww turns on every warning, so whatever is left in the
    // output is a complaint.
    const RunResult warnings =
        run_command({"groff", "-man", "-Tutf8", "-ww", "-z", text_of, manual_source()});
    EXPECT_EQ(warnings.output, "");
    // The -P options keep overstriking and escape sequences out of the text. Long lines and no
    // hyphenation keep a message from being split, which the plain searches below rely on.
    const RunResult page = run_command({"groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n",
                                        "-rHY=0", text_of, manual_source()});
    ASSERT_EQ(page.exit_status, 0) << page.output;
    const std::string& text = page.output;
    std::size_t at = 0;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "   Keys", "OPTIONS",
                                "EXIT STATUS", "FILES", "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"}) {
      // Each search starts at the last heading found, which checks the order too. A missing
      // heading leaves the start where it was, so the later ones are still checked.
      const std::size_t found = text.find("\n" + std::string(section) + "\n", at);
      EXPECT_NE(found, std::string::npos) << section << " missing or out of order";
      if (found != std::string::npos) at = found;
    }
    // Without this heading the position is npos, and every message search below fails too.
    const std::size_t diagnostics = text.find("\nDIAGNOSTICS\n");
    for (const char* message :
         {"Out of memory", "Out of string space", "Device fault", "File not found",
          "Device I/O error", "Disk full", "Input past end of file", "Bad record number",
          "Bad file name", "Too many files", "Device unavailable", "Permission denied",
          "Disk not ready", "Disk-media error", "Path/File access error", "Path not found"}) {
      // The message must stand with its module and address text, after the DIAGNOSTICS heading; a
      // mention earlier in the page does not count.
      EXPECT_NE(text.find(std::string(message) + " in module VESPALUN at address 0F6B:", diagnostics),
                std::string::npos)
          << message;
    }
    for (const char* text_shown : {"*Break*", "Hit any key to return to system", "Redo from start",
                                   "Fichier non trouve", "Conversion terminee"}) {
      // These texts may stand anywhere in the page.
      EXPECT_NE(text.find(text_shown), std::string::npos) << text_shown;
    }
  }
}

}  // namespace
}  // namespace vespalun::testing
