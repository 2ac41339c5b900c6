#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vespalun {

// A DOS file name resolved against the working directory of drive C:, before the host sees it.
struct ResolvedName {
  std::vector<std::string> components;  // from the root, the file name last
  std::size_t typed_from = 0;           // components from here on came from the typed name
};

inline constexpr std::size_t kLongestFullPath = 129;

// Resolves name (the typed name with its extension) against working_directory, an absolute host
// path, or empty where the working directory cannot be had. Returns 0, or the error number of
// the name: 64 "Bad file name" or 68 "Device unavailable" (another drive, or a relative name
// without a working directory).
std::uint8_t resolve_dos_name(std::string_view name, std::string_view working_directory,
                              ResolvedName& resolved);

// The full path as DOS writes it, C:\DIR\NAME.EXT with the letters as they are.
std::string dos_form(const ResolvedName& resolved);

}  // namespace vespalun
