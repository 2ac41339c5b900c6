#pragma once

#include <string>

#include "host/directory_components.h"
#include "host/memory/memory_host.h"

namespace vespalun::testing {

// The drives as a POSIX host has them: only C:, its current directory the components of
// working_directory (an absolute path), or none where that is empty.
inline host::memory::MemoryFileSystem posix_drive(const std::string& working_directory) {
  host::memory::MemoryFileSystem files;
  files.set_current_directory(
      working_directory.empty()
          ? host::CurrentDirectory{}
          : host::CurrentDirectory{host::CurrentDirectory::known,
                                   host::directory_components(working_directory, '/')});
  return files;
}

}  // namespace vespalun::testing
