#include "batch/tape_conversion.h"

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "conversion/conversion_run.h"
#include "host/console.h"
#include "host/reserve.h"

namespace vespalun::batch {
namespace {

// The name the console types: the run's two names are this one with vespalun's extensions.
constexpr std::string_view kTypedLine = "TAPE\r";
constexpr std::string_view kTapeName = "TAPE.k7";
constexpr std::string_view kDiskName = "TAPE.dsk";
constexpr std::string_view kRowSeparator = "; ";
constexpr std::string_view kNoSuchFile = "No such file";

// One of the run's files, passed through, with what the outcome tells of it.
class MeasuredFile final : public host::File {
 public:
  MeasuredFile(std::unique_ptr<host::File> file, std::uint64_t& written, std::uint64_t& length)
      : file_(std::move(file)), written_(written), length_(length) {}

  host::Answer read(std::uint8_t* destination, std::size_t count, std::size_t& taken) override {
    return file_->read(destination, count, taken);
  }
  host::Answer write(const std::uint8_t* source, std::size_t count,
                     std::size_t& taken) override {
    const host::Answer answer = file_->write(source, count, taken);
    written_ += taken;
    return answer;
  }
  host::Answer truncate_to_zero() override {
    const host::Answer answer = file_->truncate_to_zero();
    if (answer == host::Answer::done) written_ = 0;
    return answer;
  }
  host::Answer length(std::uint64_t& bytes) override {
    const host::Answer answer = file_->length(bytes);
    if (answer == host::Answer::done) length_ = bytes;
    return answer;
  }
  host::Answer sync() override { return file_->sync(); }
  host::Answer close() override { return file_->close(); }
  host::Answer identity(host::FileId& id) override { return file_->identity(id); }
  host::Answer hold(host::Hold hold) override { return file_->hold(hold); }

 private:
  std::unique_ptr<host::File> file_;
  std::uint64_t& written_;
  std::uint64_t& length_;
};

// The host's files as the run sees them: one drive whose root holds the run's two names, each
// of them the host path of its file. The tape image is never created.
class TapeFiles final : public host::FileSystem {
 public:
  TapeFiles(host::FileSystem& host, const std::string& tape_path, const std::string& image_path)
      : host_(host), tape_path_(tape_path), image_path_(image_path) {}

  std::uint64_t image_written = 0;
  std::uint64_t tape_length = 0;

  char current_drive() override { return 'C'; }
  bool drive_exists(char drive) override { return drive == 'C'; }
  host::CurrentDirectory current_directory(char) override {
    return {host::CurrentDirectory::known, {}};
  }
  std::string host_path(const host::DosPath& path) override {
    if (path.components.size() == 1 && path.components.front() == kTapeName) return tape_path_;
    if (path.components.size() == 1 && path.components.front() == kDiskName) return image_path_;
    return {};
  }
  std::optional<host::FileId> identify(const std::string& path) override {
    return host_.identify(path);
  }
  // The batch program's own output going into a run's file is refused as vespalun's is.
  bool takes_output(const host::FileId& file) override { return host_.takes_output(file); }
  host::Answer open(const std::string& path, host::Access access, host::Hold hold,
                    std::unique_ptr<host::File>& file) override {
    return measured(path, host_.open(path, access, hold, file), file);
  }
  host::Answer create(const std::string& path, host::Access access, host::Hold hold,
                      std::unique_ptr<host::File>& file) override {
    // Gone since it was looked at: as vespalun would find a file removed before its opening.
    if (path == tape_path_) return host::Answer::file_missing;
    return measured(path, host_.create(path, access, hold, file), file);
  }

 private:
  host::Answer measured(const std::string& path, host::Answer answer,
                        std::unique_ptr<host::File>& file) {
    if (answer != host::Answer::done) return answer;
    if (path == tape_path_) {
      file = std::make_unique<MeasuredFile>(std::move(file), unused_, tape_length);
    } else {
      file = std::make_unique<MeasuredFile>(std::move(file), image_written, unused_);
    }
    return answer;
  }

  host::FileSystem& host_;
  const std::string& tape_path_;
  const std::string& image_path_;
  std::uint64_t unused_ = 0;
};

// Typed bytes that show nowhere.
class NoScreen final : public host::EditorScreen {
 public:
  void text(std::string_view) override {}
  void line_end() override {}
  void up(std::size_t) override {}
  void to_column(std::size_t) override {}
  void left(std::size_t) override {}
  void right(std::size_t) override {}
  void clear_to_end() override {}
  void flush() override {}
};

// The prompt and the name, a few report rows or the closing messages.
constexpr std::size_t kDialogueRoom = 512;

// A console whose redirected standard input holds the typed name, and which keeps what the run
// writes: no keyboard, no screen.
class TapeConsole final : public host::Console {
 public:
  // The room for the dialogue is taken first, so that the run's texts never ask for memory.
  TapeConsole() { dialogue.reserve(kDialogueRoom); }

  std::string dialogue;

  bool input_is_console() const override { return false; }
  bool output_is_console() const override { return false; }
  std::size_t screen_width() override { return host::kDefaultScreenWidth; }
  void write_output(std::string_view bytes) override {
    if (dialogue.size() + bytes.size() <= dialogue.capacity()) dialogue += bytes;
  }
  void bell() override {}
  host::EditorScreen& screen() override { return screen_; }
  std::optional<std::uint8_t> read_input_byte() override {
    if (typed_ == kTypedLine.size()) return std::nullopt;
    return static_cast<std::uint8_t>(kTypedLine[typed_++]);
  }
  void begin_typing() override {}
  void end_typing() override {}
  host::Key read_key() override { return {host::Key::input_ended, {}}; }
  void suspend() override {}
  void discard_typed_keys() override {}
  host::WaitEnd wait_for_any_key() override { return host::WaitEnd::key; }

 private:
  NoScreen screen_;
  std::size_t typed_ = 0;
};

// What the run said after the typed name, one row after the other, into text, whose room is
// taken already.
void say_after_name(std::string_view dialogue, std::string& text) {
  const std::size_t name_end = dialogue.find(host::kLineEnd);
  std::string_view said =
      name_end == std::string_view::npos ? std::string_view{} : dialogue.substr(name_end + host::kLineEnd.size());
  while (!said.empty()) {
    const std::size_t end = said.find(host::kLineEnd);
    const std::string_view row = said.substr(0, end);
    if (!row.empty() && text.size() + kRowSeparator.size() + row.size() <= text.capacity()) {
      if (!text.empty()) text += kRowSeparator;
      text += row;
    }
    said = end == std::string_view::npos ? std::string_view{} : said.substr(end + host::kLineEnd.size());
  }
}

}  // namespace

TapeOutcome convert_tape(host::FileSystem& host_files, const std::string& tape_path,
                         const std::string& image_path) {
  try {
    TapeOutcome outcome;
    if (!host_files.identify(tape_path)) {
      outcome.text = kNoSuchFile;
      return outcome;
    }
    TapeConsole console;
    TapeFiles files(host_files, tape_path, image_path);
    // Memory that ran out in the run is likely short still when the run has said so.
    outcome.text.reserve(kDialogueRoom);
    // As vespalun does at its start: without memory kept back, no failure could be reported.
    outcome.status = host::keep_memory_reserve() ? run_conversion(console, files)
                                                 : refuse_run_without_memory(console);
    outcome.converted = outcome.status == 0;
    outcome.tape_bytes = files.tape_length;
    if (outcome.converted) {
      outcome.image_bytes = files.image_written;
    } else {
      say_after_name(console.dialogue, outcome.text);
    }
    return outcome;
  } catch (const std::bad_alloc&) {
    host::keep_memory_reserve();
    TapeOutcome outcome;
    outcome.text = "Out of memory";  // short enough to need no memory of its own
    return outcome;
  }
}

bool has_tape_extension(std::string_view name) {
  return name.ends_with(".k7") || name.ends_with(".K7");
}

std::string image_name_of(std::string_view tape_name) {
  constexpr std::size_t kTapeEnd = 3;  // ".k7"
  std::string_view base = tape_name;
  if (has_tape_extension(tape_name)) base.remove_suffix(kTapeEnd);
  std::string name(base);
  name += ".dsk";
  return name;
}

}  // namespace vespalun::batch
