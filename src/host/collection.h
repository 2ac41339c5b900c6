#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vespalun::host {

// What a path names, as the batch program sorts a collection.
struct PathFacts {
  enum Kind {
    file,             // a regular file, through links or not
    folder,           // through links or not
    missing,          // nothing of that name
    link_to_nothing,  // a symbolic link whose target does not exist
    other,            // a device, FIFO, socket...
    unreachable,      // cannot be looked at: `problem` says why
  };
  Kind kind = missing;
  bool is_link = false;
  std::uint64_t bytes = 0;  // a file's length
  std::string problem;      // the host's own words, for unreachable
};

struct FolderEntry {
  std::string name;
  PathFacts facts;
};

enum class Stream { output, error };

// What the batch program needs of its host besides files to convert: its arguments, folders,
// lists of paths, its two output streams and the processors. One per process.
class Collection {
 public:
  virtual ~Collection() = default;
  // The command line's arguments after the program's name, as UTF-8 where the host has wider
  // names.
  virtual std::vector<std::string> arguments() = 0;
  virtual PathFacts look(const std::string& path) = 0;
  // A folder's entries, in no order, "." and ".." left out; facts are looked at only for names
  // that want take_facts (the others are filled in as folder or not alone). The host's own
  // words where the folder cannot be listed.
  virtual std::optional<std::string> list(const std::string& folder,
                                          bool (*take_facts)(std::string_view name),
                                          std::vector<FolderEntry>& entries) = 0;
  // The path of name in folder, as shown.
  virtual std::string joined(const std::string& folder, const std::string& name) = 0;
  // Where a path's last name starts.
  virtual std::size_t name_start(std::string_view path) = 0;
  // The path given to the file system for a path as shown (on Windows, the long form).
  virtual std::string file_path(const std::string& path) = 0;
  // The whole of a file, or of standard input for "-"; the host's own words where it cannot be
  // read.
  virtual std::optional<std::string> read_list(const std::string& path, std::string& bytes) = 0;
  virtual bool is_terminal(Stream stream) = 0;
  // UTF-8 text, as the stream takes it; failures are counted, not reported.
  virtual void write(Stream stream, std::string_view text) = 0;
  virtual bool write_failed(Stream stream) = 0;
  virtual unsigned processors() = 0;
};

}  // namespace vespalun::host
