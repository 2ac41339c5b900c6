#pragma once

#include <windows.h>

#include <optional>

#include "host/file_system.h"

namespace vespalun::host::windows {

// One open HANDLE of a disk file.
class WindowsFile : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override;
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  Answer read(std::uint8_t* destination, std::size_t count, std::size_t& taken) override;
  Answer write(const std::uint8_t* source, std::size_t count, std::size_t& taken) override;
  Answer truncate_to_zero() override;
  Answer length(std::uint64_t& bytes) override;
  // FlushFileBuffers: CloseHandle reports no late write failure, so the flush must.
  Answer sync() override;
  Answer close() override;
  Answer identity(FileId& id) override;
  // The share mode of its opening holds it.
  Answer hold(Hold) override { return Answer::done; }

 private:
  HANDLE handle_;
};

// Real drives, a current directory per drive, and the file system's own letter case.
class WindowsFileSystem : public FileSystem {
 public:
  WindowsFileSystem();
  char current_drive() override;
  bool drive_exists(char drive) override;
  bool has_share_names() override { return true; }
  CurrentDirectory current_directory(char drive) override;
  std::string host_path(const DosPath& path) override;
  std::optional<FileId> identify(const std::string& path) override;
  bool takes_output(const FileId& file) override;
  Answer open(const std::string& path, Access access, Hold hold,
              std::unique_ptr<File>& file) override;
  Answer create(const std::string& path, Access access, Hold hold,
                std::unique_ptr<File>& file) override;

 private:
  // The files of standard output and standard error, noted before the run opens any: a handle
  // value that named nothing at the start may come to name the run's own file, no output.
  std::optional<FileId> outputs_[2];
};

}  // namespace vespalun::host::windows
