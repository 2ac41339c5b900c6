/*
 * Turns a typed name into a drive and a list of path components, or into the error number that
 * refuses it. Characters and drive are checked first, then the starting directory is chosen, and
 * the components are walked from left to right, with the length of the full path checked last. The
 * result is usable only when 0 is returned, since a refusal midway leaves it partly filled.
 */
#include "conversion/file_name.h"

#include <algorithm>
#include <utility>

#include "failure/fatal_error.h"

namespace vespalun {
namespace {

constexpr std::string_view kForbidden = "\"+,;<=>[]|*?";
constexpr std::size_t kLongestBase = 8;
constexpr std::size_t kLongestExtension = 3;

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool has_drive(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }
bool has_separator_pair(std::string_view name) {
  return name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
}

bool has_bad_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Unsigned, because bytes from 0x80 up would be negative in a signed char and be refused as
    // control characters.
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || kForbidden.find(name[i]) != std::string_view::npos) return true;
    // A colon passes only right after a drive letter: "A:X.K7" is accepted, "1:X.K7" and "AB:X.K7"
    // are not.
    if (name[i] == ':' && !(i == 1 && is_letter(name[0]))) return true;
  }
  return false;
}

// The component must not be empty, as front() is read; the caller has dealt with empty, "." and
// ".." components before.
bool is_bad_component(std::string_view component) {
  const auto dots = std::count(component.begin(), component.end(), '.');
  return dots > 1 || component.front() == '.';
}

// Applied to the last component alone: "GAME.K7" fits with 4 and 2 characters, "LONGNAME1.DSK"
// fails with a base of 9.
bool is_bad_file_name(std::string_view component) {
  const auto dot = component.find('.');
  const auto base = component.substr(0, dot);
  const auto extension = dot == std::string_view::npos ? std::string_view{}
                                                        : component.substr(dot + 1);
  return base.size() > kLongestBase || extension.size() > kLongestExtension;
}

// The drive that name is on: its drive letter in upper case, or current where it has none.
char drive_of(std::string_view name, char current) {
  if (!has_drive(name) || !is_letter(name[0])) return current;
  return name[0] >= 'a' ? static_cast<char>(name[0] - 'a' + 'A') : name[0];
}

}  // namespace

std::uint8_t resolve_dos_name(std::string_view name, host::FileSystem& files,
                              host::DosPath& resolved) {
  if (has_bad_character(name)) return error::bad_file_name;
  const char drive = drive_of(name, files.current_drive());
  // \\server\share\name: a drive with no letter, never the current drive's root.
  const bool share = has_separator_pair(name) && files.has_share_names();
  if (share || !files.drive_exists(drive)) return error::device_unavailable;
  if (has_drive(name)) name.remove_prefix(2);

  resolved = {};
  resolved.drive = drive;
  // "C:X.K7" starts from the current directory of C, while "C:\X.K7" starts from its root with no
  // components.
  if (name.empty() || !is_separator(name.front())) {
    host::CurrentDirectory directory = files.current_directory(drive);
    if (directory.kind == host::CurrentDirectory::too_long) return error::bad_file_name;
    // Without it a relative name would land in the root directory.
    if (directory.kind != host::CurrentDirectory::known) return error::device_unavailable;
    resolved.components = std::move(directory.components);
  }
  // Index of the first component that was typed rather than taken from the current directory.
  resolved.typed_from = resolved.components.size();

  std::size_t start = 0;
  // Start may equal the size, so that a trailing separator gives one more, empty component,
  // refused below as a directory.
  while (start <= name.size()) {
    std::size_t stop = start;
    while (stop < name.size() && !is_separator(name[stop])) ++stop;
    const std::string_view component = name.substr(start, stop - start);
    const bool last = stop == name.size();
    start = stop + 1;

    if (component.empty() || component == ".") {
      if (last) return error::bad_file_name;  // a name that ends in a directory
      continue;
    }
    if (component == "..") {
      if (resolved.components.empty() || last) return error::bad_file_name;
      resolved.components.pop_back();
      // From GAMES\OLD, "..\NEW\A.K7" lowers this from 2 to 1, so NEW at index 1 counts as typed.
      resolved.typed_from = std::min(resolved.typed_from, resolved.components.size());
      continue;
    }
    if (is_bad_component(component)) return error::bad_file_name;
    if (last && is_bad_file_name(component)) return error::bad_file_name;
    resolved.components.emplace_back(component);
  }

  if (dos_form(resolved).size() > kLongestFullPath) return error::bad_file_name;
  return 0;
}

std::string dos_form(const host::DosPath& resolved) {
  // Braces make a string of these two characters; parentheses would take the drive letter as a
  // repeat count.
  std::string form{resolved.drive, ':'};
  for (const std::string& component : resolved.components) {
    form += '\\';
    form += component;
  }
  return form;
}

}  // namespace vespalun
