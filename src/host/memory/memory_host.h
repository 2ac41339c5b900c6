#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/file_system.h"

// Files and a console in memory, for tests and fuzzers: they answer as real ones do until a
// fault is scripted, and then the operation it names answers so, once or from then on. Files are
// held by File::hold, as a host with locks holds them; the Hold of an opening is not looked at.
namespace vespalun::host::memory {

enum class Operation { open, create, read, write, cut, sync, close, measure, identify };
inline constexpr std::size_t kOperations = 9;
inline constexpr std::size_t kAccesses = 3;

// The one way to script an answer: the nth operation of its kind on a file (counted from 1 over
// every opening of the file, under any of its names; with access, over the openings with that
// access alone) answers with answer: that one alone (transient), or it and every one after it
// (persistent). A write answered done takes only taken bytes.
struct Fault {
  Operation operation = Operation::read;
  int nth = 1;
  Answer answer = Answer::device_failure;
  std::size_t taken = 0;
  bool persistent = false;
  std::optional<Access> access = std::nullopt;
};

// A file's bytes and what is scripted for it; shared by every opening and every name of it.
struct Entry {
  std::string bytes;
  FileId id;
  std::vector<Fault> faults;
  std::array<int, kOperations> counts{};  // the operations of each kind made so far
  std::array<std::array<int, kAccesses>, kOperations> access_counts{};  // and by access
  std::vector<std::size_t> write_sizes;
  std::vector<Access> openings;  // the access of every opening and creation, in order
  int shared_holds = 0;
  bool held_exclusive = false;
  // Counts the operation, made by an opening with access; its scripted answer, if any.
  std::optional<Fault> next(Operation operation, Access access);
};

class MemoryFile : public File {
 public:
  MemoryFile(std::shared_ptr<Entry> entry, Access access);
  ~MemoryFile() override;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  Answer read(std::uint8_t* destination, std::size_t count, std::size_t& taken) override;
  Answer write(const std::uint8_t* source, std::size_t count, std::size_t& taken) override;
  Answer truncate_to_zero() override;
  Answer length(std::uint64_t& bytes) override;
  Answer sync() override;
  Answer close() override;
  Answer identity(FileId& id) override;
  // Another file's exclusive hold refuses any hold; another's shared hold an exclusive one.
  Answer hold(Hold hold) override;

 private:
  void release();

  std::shared_ptr<Entry> entry_;
  Access access_;
  std::size_t position_ = 0;
  bool open_ = true;
  std::optional<Hold> held_;
};

// Names are host paths: "/" and the components, looked up exactly.
class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();

  void set_current_directory(CurrentDirectory directory);
  void add_directory(const std::string& path);
  void add_file(const std::string& path, std::string bytes);
  // Another name of the file at target.
  void link(const std::string& path, const std::string& target);
  // Scripts fault for the file at path; for a name not yet made, for its creation and the
  // file that it makes.
  void fail(const std::string& path, Fault fault);
  bool exists(const std::string& path) const;
  std::string contents(const std::string& path) const;  // empty when missing
  std::shared_ptr<Entry> entry(const std::string& path) const;
  // Standard output or standard error redirected into the file at path, which exists.
  void output_into(const std::string& path);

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
  std::shared_ptr<Entry>& slot(const std::string& path);
  bool has_parent(const std::string& path) const;

  CurrentDirectory current_directory_{CurrentDirectory::known, {}};
  std::set<std::string> directories_;
  std::map<std::string, std::shared_ptr<Entry>> files_;
  std::map<std::string, std::shared_ptr<Entry>> unmade_;  // scripted names not yet made
  std::vector<FileId> outputs_;
  std::uint64_t next_index_ = 1;
};

// The screen work of the editor, kept as the text it wrote.
class MemoryScreen : public EditorScreen {
 public:
  void text(std::string_view bytes) override { shown += bytes; }
  void line_end() override { shown += kLineEnd; }
  void up(std::size_t) override {}
  void to_column(std::size_t) override {}
  void left(std::size_t) override {}
  void right(std::size_t) override {}
  void clear_to_end() override {}
  void flush() override {}
  std::string shown;
};

// A console whose streams are strings: a redirected standard input, or keys from a keyboard.
class MemoryConsole : public Console {
 public:
  bool input_console = false;
  bool output_console = false;
  std::string input;      // a redirected standard input's bytes
  std::vector<Key> keys;  // the keyboard's keys, then the end of input
  std::string output;     // everything written to standard output
  MemoryScreen editor_screen;
  int key_waits = 0;
  std::size_t width = kDefaultScreenWidth;

  bool input_is_console() const override { return input_console; }
  bool output_is_console() const override { return output_console; }
  std::size_t screen_width() override { return width; }
  void write_output(std::string_view bytes) override { output += bytes; }
  void bell() override { output += '\a'; }
  EditorScreen& screen() override { return editor_screen; }
  std::optional<std::uint8_t> read_input_byte() override;
  void begin_typing() override {}
  void end_typing() override {}
  Key read_key() override;
  void suspend() override {}
  void discard_typed_keys() override {}
  WaitEnd wait_for_any_key() override {
    ++key_waits;
    return WaitEnd::key;
  }

 private:
  std::size_t next_input_ = 0;
  std::size_t next_key_ = 0;
};

}  // namespace vespalun::host::memory
