#pragma once

#include <string>

#include "conversion/file_name.h"
#include "host/directory_components.h"

namespace vespalun::testing {

// What a POSIX host says of drive: only C: exists, its current directory the components of
// working_directory (an absolute path), or none where that is empty.
inline DriveFacts posix_drive_facts(char drive, const std::string& working_directory) {
  DriveFacts facts;
  facts.exists = drive == 'C';
  if (!working_directory.empty())
    facts.current_directory = host::directory_components(working_directory, '/');
  return facts;
}

}  // namespace vespalun::testing
