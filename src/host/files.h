#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vespalun::host {

// A file operation's outcome, told in the terms of the DOS file system that the program's tables use.
enum class Answer {
  done,
  file_missing,       // the file does not exist; its directory does
  path_missing,       // a directory of the path does not exist
  access_refused,     // no detailed reason
  sharing_violation,  // another program holds the file
  not_a_file,         // a directory, FIFO, device or socket
  no_entry_room,      // the directory can take no further entry
  disk_full,
  write_protected,
  not_ready,
  unknown_medium,
  write_fault,
  device_failure,
  no_unit,
  too_many_open,
  bad_name,
  no_memory,
  other,
};

enum class Access { read_write, write_only, read_only };

// One open file descriptor of a regular file.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool is_open() const { return fd_ >= 0; }

  // One read(2) at the file position; taken is 0 at the end of the file.
  Answer read(std::uint8_t* destination, std::size_t count, std::size_t& taken);
  // One write(2) at the file position; taken may fall short of count.
  Answer write(const std::uint8_t* source, std::size_t count, std::size_t& taken);
  Answer truncate_to_zero();
  Answer length(std::uint64_t& bytes);
  Answer sync();
  // Releases the descriptor whatever the answer; EIO is a write fault only once it was written.
  Answer close();
  bool is_same_file(const File& other) const;

 private:
  friend Answer open_file(const std::string&, Access, File&);
  friend Answer create_file(const std::string&, Access, File&);
  int fd_ = -1;
  bool written_ = false;  // a write or cut has been asked of it
};

// Opens an existing regular file; anything else is not_a_file and is never opened.
Answer open_file(const std::string& path, Access access, File& file);
// Creates a new empty file (mode 0666 less the umask) and keeps it open.
Answer create_file(const std::string& path, Access access, File& file);

// The process's working directory, or an empty string where it cannot be had.
std::string working_directory();
// The entry of directory that is name: its exact spelling, else the first (in byte order) that
// differs from it only in the case of the letters a-z, else name itself.
std::string match_entry(const std::string& directory, const std::string& name);

}  // namespace vespalun::host
