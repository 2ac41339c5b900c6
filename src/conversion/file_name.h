#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_system.h"

namespace vespalun {

inline constexpr std::size_t kLongestFullPath = 129;

// Resolves name (the typed name with its extension) by the DOS rules, on the drive it names or
// else the current drive. Returns 0, or the error number of the name: 64 "Bad file name" or 68
// "Device unavailable" (a drive that does not exist, or a relative name on a drive without a
// current directory). Throws std::bad_alloc where memory runs out.
std::uint8_t resolve_dos_name(std::string_view name, host::FileSystem& files,
                              host::DosPath& resolved);

// The full path as DOS writes it, X:\DIR\NAME.EXT with the letters as they are.
std::string dos_form(const host::DosPath& resolved);

}  // namespace vespalun
