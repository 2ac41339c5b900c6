#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"

namespace vespalun {

inline constexpr std::size_t kLongestFullPath = 129;

// What the host says of the drive that a name is on.
struct DriveFacts {
  bool exists = true;
  // The drive's current directory from its root; nothing where it cannot be had.
  std::optional<std::vector<std::string>> current_directory;
  // Longer than the host can give: a relative name on it is too long for DOS too.
  bool current_directory_too_long = false;
};

// The drive that name is on: its drive letter in upper case, or current where it has none.
char drive_of(std::string_view name, char current);

// Resolves name (the typed name with its extension) on drive by the DOS rules. Returns 0, or
// the error number of the name: 64 "Bad file name" or 68 "Device unavailable" (a drive that
// does not exist, or a relative name on a drive without a current directory).
std::uint8_t resolve_dos_name(std::string_view name, char drive, const DriveFacts& facts,
                              host::DosPath& resolved);

// The same, with the facts that the host gives.
std::uint8_t resolve_on_host(std::string_view name, host::FileSystem& files,
                             host::DosPath& resolved);

// The full path as DOS writes it, X:\DIR\NAME.EXT with the letters as they are.
std::string dos_form(const host::DosPath& resolved);

}  // namespace vespalun
