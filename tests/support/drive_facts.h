#pragma once

#include <string>

#include "conversion/file_name.h"

namespace vespalun::testing {

// What a POSIX host says of drive: only C: exists, its current directory the components of
// working_directory (an absolute path), or none where that is empty.
inline DriveFacts posix_drive_facts(char drive, const std::string& working_directory) {
  DriveFacts facts;
  facts.exists = drive == 'C';
  if (working_directory.empty()) return facts;
  facts.current_directory.emplace();
  std::size_t start = 1;
  while (start < working_directory.size()) {
    const std::size_t slash = working_directory.find('/', start);
    const std::size_t stop = slash == std::string::npos ? working_directory.size() : slash;
    if (stop > start) facts.current_directory->push_back(working_directory.substr(start, stop - start));
    start = stop + 1;
  }
  return facts;
}

}  // namespace vespalun::testing
