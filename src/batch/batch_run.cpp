#include "batch/batch_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "batch/command_line.h"
#include "batch/tape_conversion.h"

namespace vespalun::batch {
namespace {

using host::PathFacts;
using host::Stream;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgram = "vespalun-batch";
constexpr std::string_view kNoSuchPath = "No such file or folder";
constexpr std::string_view kLinkToNothing = "Link to nothing";
constexpr std::string_view kNotAFile = "Not a file or folder";
constexpr std::string_view kNotListed = "Folder not read: ";
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
// Room kept in each line before its conversion, so that telling its end asks for no memory.
constexpr std::size_t kLineRoom = 640;

// A folder's entry named ".k7" alone is no tape.
bool is_tape_name(std::string_view name) { return name.size() > 3 && has_tape_extension(name); }

// A name shown on one line: control characters (a line feed in a name) as '?'.
std::string shown_as_line(std::string_view path) {
  std::string shown(path);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

// One tape of the collection, or a path that came to nothing.
struct Item {
  std::string shown;
  std::string tape;   // the host's paths; empty where there is nothing to convert
  std::string image;
  std::vector<std::size_t> after;  // the items touching its files that must end first
  std::string line;                // without its line end, once done
  bool converted = false;
  bool done = false;  // under the batch's lock once the conversions started
};

class Batch {
 public:
  Batch(host::Collection& host, host::FileSystem& files, const Options& options,
        std::string_view line_end)
      : host_(host), files_(files), options_(options), line_end_(line_end) {}

  // The current folder's tapes are shown by their names alone.
  void add_current_folder() { add_folder(".", true); }

  void add_path(const std::string& path) {
    const PathFacts facts = host_.look(path);
    switch (facts.kind) {
      case PathFacts::file:
        add_tape(path);
        break;
      case PathFacts::folder:
        add_folder(path);
        break;
      default:
        add_failed(path, facts);
        break;
    }
  }

  // Converts side by side, writes each line in order as soon as it and those before it are
  // done, the progress row meanwhile; returns the exit status.
  int convert(unsigned jobs);

 private:
  void add_tape(const std::string& path) {
    Item item;
    item.shown = shown_as_line(path);
    item.tape = host_.file_path(path);
    const std::size_t name_start = host_.name_start(path);
    const std::string image =
        options_.output
            ? host_.joined(*options_.output, image_name_of(std::string_view(path).substr(name_start)))
            : image_name_of(path);
    item.image = host_.file_path(image);
    order(item, items_.size());
    ++to_convert_;
    items_.push_back(std::move(item));
  }

  // Runs that touch one file by one name go one after the other, in path order: a tape read
  // after an image of that name is made, images of one name made in turn. Other names of one
  // file are kept apart by the runs' own holds, as two vespalun runs are.
  void order(Item& item, std::size_t index) {
    const auto add = [&](const std::vector<std::size_t>& those) {
      item.after.insert(item.after.end(), those.begin(), those.end());
    };
    if (const auto found = writer_.find(item.tape); found != writer_.end())
      item.after.push_back(found->second);
    if (const auto found = writer_.find(item.image); found != writer_.end())
      item.after.push_back(found->second);
    if (const auto found = readers_.find(item.image); found != readers_.end()) add(found->second);
    readers_[item.tape].push_back(index);
    writer_[item.image] = index;
    readers_.erase(item.image);
  }

  void add_line(const std::string& path, std::string_view text) {
    Item item;
    item.shown = shown_as_line(path);
    item.line = item.shown + ": " + std::string(text);
    item.done = true;
    items_.push_back(std::move(item));
  }

  void add_failed(const std::string& path, const PathFacts& facts) {
    switch (facts.kind) {
      case PathFacts::link_to_nothing:
        add_line(path, kLinkToNothing);
        break;
      case PathFacts::other:
        add_line(path, kNotAFile);
        break;
      case PathFacts::unreachable:
        add_line(path, facts.problem);
        break;
      default:
        add_line(path, kNoSuchPath);
        break;
    }
  }

  void add_folder(const std::string& folder, bool current = false) {
    std::vector<host::FolderEntry> entries;
    const std::optional<std::string> problem = host_.list(folder, is_tape_name, entries);
    std::sort(entries.begin(), entries.end(),
              [](const host::FolderEntry& a, const host::FolderEntry& b) { return a.name < b.name; });
    for (const host::FolderEntry& entry : entries) {
      const std::string path = current ? entry.name : host_.joined(folder, entry.name);
      if (entry.facts.kind == PathFacts::folder) {
        // Links to folders are not followed: a link to a folder above would never end.
        if (options_.recursive && !entry.facts.is_link) add_folder(path);
        continue;
      }
      if (!is_tape_name(entry.name)) continue;
      if (entry.facts.kind == PathFacts::file) {
        add_tape(path);
      } else {
        add_failed(path, entry.facts);
      }
    }
    if (problem) add_line(folder, std::string(kNotListed) + *problem);
  }

  void schedule();
  void work();
  std::string progress_row(Clock::time_point start) const;

  host::Collection& host_;
  host::FileSystem& files_;
  const Options& options_;
  const std::string_view line_end_;
  std::vector<Item> items_;
  std::unordered_map<std::string, std::size_t> writer_;
  std::unordered_map<std::string, std::vector<std::size_t>> readers_;
  std::size_t to_convert_ = 0;

  // The order in which the conversions start: the folders of the images in turn, as creating
  // files in one folder is one at a time on most systems; the lines keep the paths' order.
  std::vector<std::size_t> schedule_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  // Woken for the item whose line is the next to write, and for items that others wait for:
  // a wake for every item would keep them all in the lock.
  std::condition_variable line_done_;
  std::condition_variable waited_done_;
  std::size_t awaited_ = 0;         // under mutex_: the line to write next
  std::size_t waiting_ = 0;         // under mutex_: the conversions waiting for others
  std::size_t converted_done_ = 0;  // under mutex_
  std::uint64_t bytes_done_ = 0;    // under mutex_: the tapes' bytes
};

void Batch::schedule() {
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t index = 0; index < items_.size(); ++index) {
    const Item& item = items_[index];
    if (item.tape.empty()) continue;
    const std::string_view folder =
        std::string_view(item.image).substr(0, host_.name_start(item.image));
    const auto [found, added] = group_of.try_emplace(folder, groups.size());
    if (added) groups.emplace_back();
    groups[found->second].push_back(index);
  }
  for (std::size_t turn = 0; schedule_.size() < to_convert_; ++turn) {
    for (const std::vector<std::size_t>& group : groups) {
      if (turn < group.size()) schedule_.push_back(group[turn]);
    }
  }
  // A conversion never waits for one that starts after it: else, the paths' own order.
  std::vector<std::size_t> start(items_.size(), 0);
  for (std::size_t at = 0; at < schedule_.size(); ++at) start[schedule_[at]] = at;
  for (const std::size_t index : schedule_) {
    for (const std::size_t before : items_[index].after) {
      if (start[before] > start[index]) {
        std::sort(schedule_.begin(), schedule_.end());
        return;
      }
    }
  }
}

void Batch::work() {
  for (;;) {
    const std::size_t next = next_.fetch_add(1);
    if (next >= schedule_.size()) return;
    const std::size_t index = schedule_[next];
    Item& item = items_[index];
    if (item.tape.empty()) continue;
    if (!item.after.empty()) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      waited_done_.wait(lock, [&] {
        return std::all_of(item.after.begin(), item.after.end(),
                           [&](std::size_t before) { return items_[before].done; });
      });
      --waiting_;
    }
    std::string line;
    bool converted = false;
    std::uint64_t bytes = 0;
    try {
      line.reserve(item.shown.size() + kLineRoom);
      line = item.shown;
      line += ": ";
      const TapeOutcome outcome = convert_tape(files_, item.tape, item.image);
      converted = outcome.converted;
      bytes = outcome.tape_bytes;
      if (converted) {
        line += "converted, ";
        line += std::to_string(outcome.image_bytes);
        line += " bytes";
      } else {
        line += outcome.text;
      }
    } catch (const std::bad_alloc&) {
      line.resize(std::min(line.size(), item.shown.size() + 2));
      line += "Out of memory";
    }
    bool awaited = false;
    bool waited = false;
    {
      std::lock_guard lock(mutex_);
      item.line = std::move(line);
      item.converted = converted;
      item.done = true;
      ++converted_done_;
      bytes_done_ += bytes;
      awaited = index == awaited_;
      waited = waiting_ != 0;
    }
    if (awaited) line_done_.notify_one();
    if (waited) waited_done_.notify_all();
  }
}

std::string with_unit(double bytes) {
  constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// Done out of all, the tapes' bytes read, the rate and the time left at the pace of the tapes
// done so far. Under the batch's lock.
std::string Batch::progress_row(Clock::time_point start) const {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(bytes_done_) / seconds : 0;
  std::string row = std::to_string(converted_done_) + "/" + std::to_string(to_convert_) +
                    " tapes, " + with_unit(static_cast<double>(bytes_done_)) + ", " +
                    with_unit(rate) + "/s, ";
  if (converted_done_ > 0) {
    const auto left = static_cast<std::uint64_t>(
        seconds / static_cast<double>(converted_done_) *
            static_cast<double>(to_convert_ - converted_done_) + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu left",
                  static_cast<unsigned long long>(left / 60),
                  static_cast<unsigned long long>(left % 60));
    row += text;
  } else {
    row += "-:-- left";
  }
  return row;
}

int Batch::convert(unsigned jobs) {
  const Clock::time_point start = Clock::now();
  const bool progress = host_.is_terminal(Stream::error);
  const bool rows_meet = progress && host_.is_terminal(Stream::output);
  std::size_t shown_row = 0;  // the progress row's length on the screen
  const auto erase_row = [&] {
    if (shown_row == 0) return;
    host_.write(Stream::error, "\r" + std::string(shown_row, ' ') + "\r");
    shown_row = 0;
  };

  schedule();
  std::vector<std::thread> workers;
  const std::size_t wanted = std::min<std::size_t>(jobs, to_convert_);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer side by side; at worst none, and this thread converts alone
    }
  }
  if (workers.empty()) work();

  std::size_t printed = 0;
  std::size_t converted = 0;
  std::size_t failed = 0;
  std::unique_lock lock(mutex_);
  const auto draw = [&] {
    const std::string row = progress_row(start);
    lock.unlock();
    host_.write(Stream::error,
                "\r" + row + std::string(shown_row > row.size() ? shown_row - row.size() : 0, ' '));
    shown_row = std::max(shown_row, row.size());
    lock.lock();
  };
  if (progress) draw();
  while (printed < items_.size()) {
    if (!items_[printed].done) {
      awaited_ = printed;
      if (!progress) {
        line_done_.wait(lock, [&] { return items_[printed].done; });
        continue;
      }
      if (!line_done_.wait_for(lock, kProgressEvery, [&] { return items_[printed].done; }))
        draw();
      continue;
    }
    std::string lines;
    while (printed < items_.size() && items_[printed].done) {
      Item& item = items_[printed++];
      (item.converted ? converted : failed) += 1;
      lines += item.line;
      lines += line_end_;
      std::string().swap(item.line);
    }
    lock.unlock();
    if (rows_meet) erase_row();
    host_.write(Stream::output, lines);
    lock.lock();
  }
  lock.unlock();
  for (std::thread& worker : workers) worker.join();
  erase_row();
  host_.write(Stream::output,
              std::to_string(converted) + " converted, " + std::to_string(failed) + " failed" +
                  std::string(line_end_));
  if (host_.write_failed(Stream::output)) {
    host_.write(Stream::error,
                std::string(kProgram) + ": standard output: write error" + std::string(line_end_));
    return batch_status::failed;
  }
  return failed == 0 ? batch_status::converted : batch_status::failed;
}

int usage_error(host::Collection& host, const std::string& problem, std::string_view line_end) {
  host.write(Stream::error, std::string(kProgram) + ": " + problem + std::string(line_end) +
                                "Try '" + std::string(kProgram) + " --help' for more information." +
                                std::string(line_end));
  return batch_status::usage;
}

// The paths of a list: one a line, or NUL-separated; empty ones name nothing.
void add_listed(std::vector<std::string>& paths, std::string_view bytes, bool null_separated,
                bool windows) {
  const char separator = null_separated ? '\0' : '\n';
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(separator);
    std::string_view path = bytes.substr(0, end);
    // A list written on Windows ends its lines with CR LF.
    if (windows && !null_separated && path.ends_with('\r')) path.remove_suffix(1);
    if (!path.empty()) paths.emplace_back(path);
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
  }
}

}  // namespace

int run_batch(host::Collection& host, host::FileSystem& files, const ProgramTexts& texts) {
  std::string problem;
  const std::optional<Options> options =
      parse_command_line(host.arguments(), texts.windows, problem);
  if (!options) return usage_error(host, problem, texts.line_end);
  if (options->action != Options::convert) {
    host.write(Stream::output, options->action == Options::help ? texts.help : texts.version);
    return host.write_failed(Stream::output) ? batch_status::failed : batch_status::converted;
  }
  if (options->output) {
    const PathFacts facts = host.look(*options->output);
    if (facts.kind != PathFacts::folder)
      return usage_error(host, "output folder '" + *options->output + "': " +
                                   (facts.kind == PathFacts::missing     ? std::string(kNoSuchPath)
                                    : facts.kind == PathFacts::unreachable ? facts.problem
                                                                           : "Not a folder"),
                         texts.line_end);
  }
  std::vector<std::string> paths = options->paths;
  for (const std::string& list : options->lists) {
    std::string bytes;
    if (const std::optional<std::string> failure = host.read_list(list, bytes))
      return usage_error(host, "list '" + list + "': " + *failure, texts.line_end);
    add_listed(paths, bytes, options->null_separated, texts.windows);
  }
  Batch batch(host, files, *options, texts.line_end);
  try {
    if (paths.empty() && options->lists.empty()) batch.add_current_folder();
    for (const std::string& path : paths) batch.add_path(path);
  } catch (const std::bad_alloc&) {
    // Nothing converted yet: the collection is too large for this memory.
    host.write(Stream::error,
               std::string(kProgram) + ": Out of memory" + std::string(texts.line_end));
    return batch_status::failed;
  }
  return batch.convert(options->jobs.value_or(std::max(1u, host.processors())));
}

}  // namespace vespalun::batch
