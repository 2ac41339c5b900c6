#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vespalun::host {

// The directories of a working directory given from its root, separator between them; empty
// parts (a doubled or a trailing separator) name nothing.
inline std::vector<std::string> directory_components(std::string_view path, char separator) {
  std::vector<std::string> components;
  while (!path.empty()) {
    const auto end = path.find(separator);
    const auto part = path.substr(0, end);
    if (!part.empty()) components.emplace_back(part);
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end + 1);
  }
  return components;
}

}  // namespace vespalun::host
