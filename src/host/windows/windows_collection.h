#pragma once

#include "host/collection.h"

namespace vespalun::host::windows {

// Paths as UTF-8 outside and UTF-16 for Win32, in their long form (\\?\) past MAX_PATH; folders
// read with FindFirstFileExW; a console's streams written as UTF-16.
class WindowsCollection : public Collection {
 public:
  std::vector<std::string> arguments() override;
  PathFacts look(const std::string& path) override;
  std::optional<std::string> list(const std::string& folder,
                                  bool (*take_facts)(std::string_view name),
                                  std::vector<FolderEntry>& entries) override;
  std::string joined(const std::string& folder, const std::string& name) override;
  std::size_t name_start(std::string_view path) override;
  std::string file_path(const std::string& path) override;
  std::optional<std::string> read_list(const std::string& path, std::string& bytes) override;
  bool is_terminal(Stream stream) override;
  void write(Stream stream, std::string_view text) override;
  bool write_failed(Stream stream) override { return failed_[index_of(stream)]; }
  unsigned processors() override;

 private:
  static std::size_t index_of(Stream stream) { return stream == Stream::output ? 0 : 1; }

  bool failed_[2] = {false, false};
};

}  // namespace vespalun::host::windows
