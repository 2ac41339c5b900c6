#pragma once

#include "host/console.h"
#include "host/file_system.h"

namespace vespalun {

// The whole run, from the prompt to the closing messages, on the host's console and files;
// returns the exit status.
int run_conversion(host::Console& console, host::FileSystem& files);

// A run that cannot start for want of memory: its report, "Out of memory" at the reading of
// the name, and the ending; returns the exit status.
int refuse_run_without_memory(host::Console& console);

}  // namespace vespalun
