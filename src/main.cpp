#include "conversion/conversion_run.h"
#include "host/posix/posix_console.h"
#include "host/posix/posix_file_system.h"
#include "host/reserve.h"

int main() {
  // Without memory kept back, no failure could be reported later on.
  const bool reserved = vespalun::host::keep_memory_reserve();
  int status = 0;
  {
    vespalun::host::posix::PosixConsole console;
    vespalun::host::posix::PosixFileSystem files;
    status = reserved ? vespalun::run_conversion(console, files)
                      : vespalun::refuse_run_without_memory(console);
  }
  return status;
}
