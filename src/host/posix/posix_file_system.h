#pragma once

#include <optional>

#include "host/file_system.h"

namespace vespalun::host::posix {

// One open file descriptor of a regular file, and its identity, learnt when it was opened.
class PosixFile : public File {
 public:
  PosixFile(int fd, FileId identity) : fd_(fd), identity_(identity) {}
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Answer read(std::uint8_t* destination, std::size_t count, std::size_t& taken) override;
  Answer write(const std::uint8_t* source, std::size_t count, std::size_t& taken) override;
  Answer truncate_to_zero() override;
  Answer length(std::uint64_t& bytes) override;
  Answer sync() override;
  Answer close() override;
  Answer identity(FileId& id) override;
  // flock; where the file system has none, a lock of the open file description; where it has
  // neither, the file is not held.
  Answer hold(Hold hold) override;

 private:
  int fd_;
  FileId identity_;
};

// Drive C: is the root directory, its current directory the working directory; names are
// looked up ignoring the case of a-z. Files are held by File::hold, not by their opening.
class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();
  char current_drive() override { return 'C'; }
  bool drive_exists(char drive) override { return drive == 'C'; }
  CurrentDirectory current_directory(char drive) override;
  std::string host_path(const DosPath& path) override;
  std::optional<FileId> identify(const std::string& path) override;
  bool takes_output(const FileId& file) override;
  Answer open(const std::string& path, Access access, Hold hold,
              std::unique_ptr<File>& file) override;
  Answer create(const std::string& path, Access access, Hold hold,
                std::unique_ptr<File>& file) override;

 private:
  // The files of standard output and standard error, noted before the run opens any: a
  // descriptor closed at the start is taken by the run's own file, which is no output.
  std::optional<FileId> outputs_[2];
};

}  // namespace vespalun::host::posix
