#include "conversion/file_name.h"

#include <algorithm>

#include "failure/fatal_error.h"

namespace vespalun {
namespace {

constexpr std::string_view kForbidden = "\"+,;<=>[]|*?";
constexpr std::size_t kLongestBase = 8;
constexpr std::size_t kLongestExtension = 3;

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_bad_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || kForbidden.find(name[i]) != std::string_view::npos) return true;
    if (name[i] == ':' && !(i == 1 && is_letter(name[0]))) return true;
  }
  return false;
}

bool is_bad_component(std::string_view component) {
  const auto dots = std::count(component.begin(), component.end(), '.');
  return dots > 1 || component.front() == '.';
}

bool is_bad_file_name(std::string_view component) {
  const auto dot = component.find('.');
  const auto base = component.substr(0, dot);
  const auto extension = dot == std::string_view::npos ? std::string_view{}
                                                        : component.substr(dot + 1);
  return base.size() > kLongestBase || extension.size() > kLongestExtension;
}

}  // namespace

std::uint8_t resolve_dos_name(std::string_view name, std::string_view working_directory,
                              ResolvedName& resolved) {
  if (has_bad_character(name)) return error::bad_file_name;
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c') return error::device_unavailable;
    name.remove_prefix(2);
  }

  resolved = {};
  if (name.empty() || !is_separator(name.front())) {
    // Without it a relative name would land in the root directory.
    if (working_directory.empty() || working_directory.front() != '/')
      return error::device_unavailable;
    std::string_view rest = working_directory;
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const auto part = rest.substr(0, slash);
      if (!part.empty()) resolved.components.emplace_back(part);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
  }
  resolved.typed_from = resolved.components.size();

  std::size_t start = 0;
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

std::string dos_form(const ResolvedName& resolved) {
  std::string form = "C:";
  for (const std::string& component : resolved.components) {
    form += '\\';
    form += component;
  }
  return form;
}

}  // namespace vespalun
