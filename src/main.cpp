#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "conversion/conversion_run.h"
#include "host/reserve.h"

#ifdef _WIN32
#include "host/windows/windows_console.h"
#include "host/windows/windows_file_system.h"
namespace host = vespalun::host::windows;
using HostConsole = host::WindowsConsole;
using HostFileSystem = host::WindowsFileSystem;
#elif defined(__EMSCRIPTEN__)
#include <string>

#include "batch/tape_conversion.h"
#include "host/web/web_console.h"
#include "host/web/web_file_system.h"
namespace host = vespalun::host::web;
using HostConsole = host::WebConsole;
using HostFileSystem = host::WebFileSystem;
#else
#include "host/posix/posix_console.h"
#include "host/posix/posix_file_system.h"
namespace host = vespalun::host::posix;
using HostConsole = host::PosixConsole;
using HostFileSystem = host::PosixFileSystem;
#endif

namespace {

constexpr std::string_view kVersion =
    "vespalun " VESPALUN_VERSION "\n"
    "Copyright (C) 2026 the vespalun authors\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

#ifdef _WIN32
constexpr std::string_view kUsage = "Usage: vespalun [--help | /? | -? | --version]\n";
constexpr std::string_view kHostKeys =
    "  Ctrl+C, Ctrl+\\           the break: the run ends, no file is touched\n"
    "  Ctrl+Break               the break too\n";
constexpr std::string_view kManual = "vespalun.txt, beside vespalun.exe";
#else
constexpr std::string_view kUsage = "Usage: vespalun [--help | --version]\n";
constexpr std::string_view kHostKeys =
    "  Ctrl+C, Ctrl+\\           the break: the run ends, no file is touched\n"
    "  Ctrl+Z                   stops the run; fg goes on with it\n";
constexpr std::string_view kManual = "man vespalun";
#endif

// Standard output alone: the console is not set up, nothing is read and no file is touched.
// Status 1 only where the text could not be written.
int show(std::initializer_list<std::string_view> parts) {
  // The result of fwrite is not looked at here: a failed write sets the stream's error flag, which
  // ferror reports below.
  for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
  // Buffered text may reach its target only at this flush, so a full disk can show up here first;
  // the status must wait for it.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int show_usage() {
  return show({
      kUsage,
      "Asks for a file name without extension, reads the tape image NAME.k7 and\n"
      "writes the disk image NAME.dsk: the payloads of every data block of the tape,\n"
      "byte for byte.\n"
      "\n"
      "Keys while the name is typed:\n"
      "  Left, Right, Home, End   moves the cursor (Ctrl+B, Ctrl+F, Ctrl+A, Ctrl+E)\n"
      "  Backspace, Delete        deletes before / under the cursor (Delete: Ctrl+D)\n"
      "  Insert                   switches between inserting and overwriting\n"
      "  Esc, Ctrl+U              erases the line; Ctrl+K erases to its end\n"
      "  Enter                    accepts the name; an empty one ends the program\n",
      kHostKeys,
      "\n"
      "Exit status: 0 when the disk image is written or the name is empty, else 1.\n"
      "The manual: ",
      kManual,
      "\n",
  });
}

// The program takes no arguments but these; any other is ignored.
std::string_view answered_argument(int argc, char** argv) {
  // The first match wins: "--version --help" shows the version.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
#ifdef _WIN32
    // Both spellings become "--help", so main has one word to compare with.
    if (argument == "/?" || argument == "-?") return "--help";
#endif
    if (argument == "--help" || argument == "--version") return argument;
  }
  // An empty view equals neither option, so main goes on to the conversion.
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view argument = answered_argument(argc, argv);
  if (argument == "--help") return show_usage();
  if (argument == "--version") return show({kVersion});

  // Without memory kept back, no failure could be reported later on.
  const bool reserved = vespalun::host::keep_memory_reserve();
  int status = 0;
  {
    HostConsole console;
    HostFileSystem files;
    status = reserved ? vespalun::run_conversion(console, files)
                      : vespalun::refuse_run_without_memory(console);
  }
  return status;
}

#ifdef __EMSCRIPTEN__
// The page's Convert all (web/page.js): one tape of the drive converted as vespalun-batch
// converts it, whatever its name, into the image of the drive's name for it (a name in other
// letter case is that file). What it came to is kept for the page to read.
namespace {
vespalun::batch::TapeOutcome last_outcome;
std::string last_image_name;
}  // namespace

extern "C" {

[[gnu::used]] int vespalun_convert_tape(const char* tape_name) {
  HostFileSystem files;
  vespalun::host::DosPath image;
  image.components = {vespalun::batch::image_name_of(tape_name)};
  const std::string image_path = files.host_path(image);
  last_image_name = image_path.substr(1);
  last_outcome = vespalun::batch::convert_tape(files, std::string("/") + tape_name, image_path);
  return last_outcome.converted ? 1 : 0;
}

[[gnu::used]] const char* vespalun_converted_name() { return last_image_name.c_str(); }
[[gnu::used]] const char* vespalun_converted_text() { return last_outcome.text.c_str(); }
[[gnu::used]] double vespalun_converted_bytes() {
  return static_cast<double>(last_outcome.image_bytes);
}

}  // extern "C"
#endif
