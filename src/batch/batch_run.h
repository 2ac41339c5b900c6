#pragma once

#include <string_view>

#include "host/collection.h"
#include "host/file_system.h"

namespace vespalun::batch {

// What a usage error and --help, --version show; they differ by host.
struct ProgramTexts {
  std::string_view help;
  std::string_view version;
  bool windows = false;  // "/?" is --help, a list's lines may end in CR LF
  std::string_view line_end = "\n";
};

namespace batch_status {
inline constexpr int converted = 0;  // every tape converted, or there was none
inline constexpr int failed = 1;     // some tape was not converted
inline constexpr int usage = 2;      // the command line is wrong: nothing was converted
}  // namespace batch_status

// The whole batch: the command line, the collection, its conversions side by side, a line for
// each tape in the order of the paths and the closing count; returns the exit status.
int run_batch(host::Collection& host, host::FileSystem& files, const ProgramTexts& texts);

}  // namespace vespalun::batch
