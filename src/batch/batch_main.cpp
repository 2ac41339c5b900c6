#include <string_view>

#include "batch/batch_run.h"
#include "host/reserve.h"

#ifdef _WIN32
#include "host/windows/windows_collection.h"
#include "host/windows/windows_file_system.h"
namespace host = vespalun::host::windows;
using HostFileSystem = host::WindowsFileSystem;
#else
#include "host/posix/posix_collection.h"
#include "host/posix/posix_file_system.h"
namespace host = vespalun::host::posix;
using HostFileSystem = host::PosixFileSystem;
#endif

namespace {

constexpr std::string_view kVersion =
    "vespalun-batch " VESPALUN_VERSION "\n"
    "Copyright (C) 2026 the vespalun authors\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

#ifdef _WIN32
#define VESPALUN_BATCH_USAGE "Usage: vespalun-batch [OPTION]... [PATH]...   (or: vespalun-batch /?)\n"
#define VESPALUN_BATCH_MANUAL "vespalun-batch.txt, beside vespalun-batch.exe"
#else
#define VESPALUN_BATCH_USAGE "Usage: vespalun-batch [OPTION]... [PATH]...\n"
#define VESPALUN_BATCH_MANUAL "man vespalun-batch"
#endif

constexpr std::string_view kHelp =
    VESPALUN_BATCH_USAGE
    "Converts each tape image of a collection into a disk image, exactly as vespalun\n"
    "converts it. A PATH is a tape image, whatever its name, or a folder: its files\n"
    "whose names end in .k7 (any letter case) are taken, in the byte order of their\n"
    "names. Without PATH, the current folder. Each image is named after its tape,\n"
    "its .k7 replaced by .dsk, and goes beside it.\n"
    "\n"
    "  -r, --recursive        takes the folders' subfolders too\n"
    "      --files-from=FILE  reads the paths from FILE, one a line (-: standard input)\n"
    "  -0, --null             the paths of FILE are separated by NUL bytes\n"
    "  -o, --output=DIR       writes the images into DIR, which must exist\n"
    "  -j, --jobs=N           N conversions side by side (default: the processors)\n"
    "      --help             shows this help\n"
    "      --version          shows the version\n"
    "  --                     ends the options\n"
    "\n"
    "Standard output gets one line per tape, in the order of the paths, then the\n"
    "line \"N converted, M failed\". A terminal's standard error shows the progress.\n"
    "Exit status: 0 when every tape was converted (or there was none), 1 when any\n"
    "was not, 2 for a wrong command line (nothing is converted).\n"
    "The manual: " VESPALUN_BATCH_MANUAL "\n";

}  // namespace

#ifdef _WIN32
int main() {
  host::WindowsCollection collection;
  constexpr bool kWindows = true;
#else
int main(int argc, char** argv) {
  host::PosixCollection collection(argc, argv);
  constexpr bool kWindows = false;
#endif
  // Kept back from the start, as vespalun does; each conversion keeps it again once given up.
  vespalun::host::keep_memory_reserve();
  HostFileSystem files;
  return vespalun::batch::run_batch(collection, files,
                                    {kHelp, kVersion, kWindows, kWindows ? "\r\n" : "\n"});
}
