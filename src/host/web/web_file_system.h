#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace vespalun::host::web {

// One file of the page's drive: its bytes, in chunks, so that a growing file never needs its
// old and its new room at once, and which file it is. Replacing a file from the page makes a
// new one; a file open at that moment keeps the bytes it had.
struct DriveEntry {
  static constexpr std::size_t kChunkBytes = 1 << 20;

  std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
  std::size_t size = 0;
  std::uint64_t index = 0;
  // When its bytes last changed, as a count of the drive's changes: the page tells by it an
  // image saved since from one written again.
  std::uint64_t changed = 0;

  // Room for size bytes at least; std::bad_alloc where there is none, the file as it was.
  void grow_to(std::size_t bytes);
  void read(std::size_t position, std::uint8_t* destination, std::size_t count) const;
  void write(std::size_t position, const std::uint8_t* source, std::size_t count);
};

// One open file of the drive.
class WebFile : public File {
 public:
  WebFile(std::shared_ptr<DriveEntry> entry, Access access)
      : entry_(std::move(entry)), access_(access) {}

  Answer read(std::uint8_t* destination, std::size_t count, std::size_t& taken) override;
  Answer write(const std::uint8_t* source, std::size_t count, std::size_t& taken) override;
  Answer truncate_to_zero() override;
  Answer length(std::uint64_t& bytes) override;
  // The drive is the page's memory: nothing is held back.
  Answer sync() override { return Answer::done; }
  Answer close() override;
  Answer identity(FileId& id) override;
  // One run at a time, and no other program: there is nobody to hold a file against.
  Answer hold(Hold) override { return Answer::done; }

 private:
  std::shared_ptr<DriveEntry> entry_;
  Access access_;
  std::size_t position_ = 0;
};

// The page's drive, C:, one directory in memory that is its root and the working directory.
// The user adds files to it from the page and takes the disk images back; it outlives a run.
// Names are looked up by their exact spelling, then ignoring the case of a-z.
class WebFileSystem : public FileSystem {
 public:
  char current_drive() override { return 'C'; }
  bool drive_exists(char drive) override { return drive == 'C'; }
  CurrentDirectory current_directory(char drive) override;
  std::string host_path(const DosPath& path) override;
  std::optional<FileId> identify(const std::string& path) override;
  // The page's terminal shows the run's output: no file takes it.
  bool takes_output(const FileId&) override { return false; }
  Answer open(const std::string& path, Access access, Hold hold,
              std::unique_ptr<File>& file) override;
  Answer create(const std::string& path, Access access, Hold hold,
                std::unique_ptr<File>& file) override;
};

}  // namespace vespalun::host::web
