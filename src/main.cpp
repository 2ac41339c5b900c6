#include "conversion/conversion_run.h"
#include "host/posix/posix_console.h"
#include "host/posix/posix_file_system.h"

int main() {
  int status = 0;
  {
    vespalun::host::posix::PosixConsole console;
    vespalun::host::posix::PosixFileSystem files;
    status = vespalun::run_conversion(console, files);
  }
  return status;
}
