#pragma once

#include "host/console.h"
#include "host/file_system.h"

namespace vespalun {

// The whole run, from the prompt to the closing messages, on the host's console and files;
// returns the exit status.
int run_conversion(host::Console& console, host::FileSystem& files);

}  // namespace vespalun
