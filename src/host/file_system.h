#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/answer.h"

namespace vespalun::host {

// What tells two names of one file apart from two files: device and inode, or volume serial
// and file index.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// One open file; the host's answers, never its error codes.
class File {
 public:
  virtual ~File() = default;
  // One read at the file position; taken is 0 at the end of the file.
  virtual Answer read(std::uint8_t* destination, std::size_t count, std::size_t& taken) = 0;
  // One write at the file position; taken may fall short of count.
  virtual Answer write(const std::uint8_t* source, std::size_t count, std::size_t& taken) = 0;
  virtual Answer truncate_to_zero() = 0;
  virtual Answer length(std::uint64_t& bytes) = 0;
  // Puts what was written on the medium, so that a late write failure shows here.
  virtual Answer sync() = 0;
  // Releases the file whatever the answer.
  virtual Answer close() = 0;
  // Which file it is, as the open file itself says.
  virtual Answer identity(FileId& id) = 0;
  // Holds the file against other runs, without waiting: another run's hold is a sharing
  // violation. Where the host holds files by their opening (a share mode), there is nothing
  // more to do.
  virtual Answer hold(Hold hold) = 0;
};

// A full DOS path, resolved by the program's own rules before the host sees it.
struct DosPath {
  char drive = 'C';                     // an upper-case letter
  std::vector<std::string> components;  // from the root, the file name last
  std::size_t typed_from = 0;           // components from here on came from the typed name
};

// A drive's current directory as the host gives it.
struct CurrentDirectory {
  enum Kind {
    known,
    unknown,   // the drive has none, or it cannot be had
    too_long,  // longer than the host can give: a relative name on it is too long for DOS too
  };
  Kind kind = unknown;
  std::vector<std::string> components;  // from the root, where known
};

// The drives, directories and files of the host, as a DOS program sees them.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual char current_drive() = 0;
  virtual bool drive_exists(char drive) = 0;
  // Whether a name that begins with two separators (\\server\share\...) is a network share's,
  // on a drive with no letter; elsewhere the pair is the root directory.
  virtual bool has_share_names() { return false; }
  // The current directory of drive, from its root. Throws std::bad_alloc where memory runs out.
  virtual CurrentDirectory current_directory(char drive) = 0;
  // The host's own name for a resolved path.
  virtual std::string host_path(const DosPath& path) = 0;
  // The identity of an existing file, without opening it for any access; nothing when there is
  // no such file.
  virtual std::optional<FileId> identify(const std::string& path) = 0;
  // Whether standard output or standard error writes into the file: what the run shows there
  // would land in it.
  virtual bool takes_output(const FileId& file) = 0;
  // Opens an existing regular file; anything else is not_a_file, never opened. hold is the share
  // mode of a host that takes it at the opening; the others hold the file by File::hold.
  virtual Answer open(const std::string& path, Access access, Hold hold,
                      std::unique_ptr<File>& file) = 0;
  // Creates a new empty file, as open does; one that another run made meanwhile is opened.
  virtual Answer create(const std::string& path, Access access, Hold hold,
                        std::unique_ptr<File>& file) = 0;
};

}  // namespace vespalun::host
