#include "conversion/conversion_run.h"
#include "host/reserve.h"

#ifdef _WIN32
#include "host/windows/windows_console.h"
#include "host/windows/windows_file_system.h"
namespace host = vespalun::host::windows;
using HostConsole = host::WindowsConsole;
using HostFileSystem = host::WindowsFileSystem;
#else
#include "host/posix/posix_console.h"
#include "host/posix/posix_file_system.h"
namespace host = vespalun::host::posix;
using HostConsole = host::PosixConsole;
using HostFileSystem = host::PosixFileSystem;
#endif

int main() {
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
