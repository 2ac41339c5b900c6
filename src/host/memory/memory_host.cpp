/*
 * Keeps a file system and a console's input in memory. The file system maps paths to shared
 * entries, and an opening is a light handle with its own position and hold over one entry, so
 * names and openings of a file see the same bytes, counters and holds. The file operations that
 * can be scripted ask the entry first whether a fault answers in their place. Faults for a path
 * without a file wait in a second map, and the entry holding them becomes the file once the path
 * is made.
 */
#include "host/memory/memory_host.h"

#include <algorithm>
#include <cstring>

namespace vespalun::host::memory {

// Both counters rise before any fault is looked at, so an operation that is made to fail counts
// too. The first match in scripted order wins. A fault for write_only with nth 1 answers the first
// write_only write even if a read_write opening wrote before it: count is then 2, by_access 1.
std::optional<Fault> Entry::next(Operation operation, Access access) {
  const auto kind = static_cast<std::size_t>(operation);
  const int count = ++counts[kind];
  const int by_access = ++access_counts[kind][static_cast<std::size_t>(access)];
  for (const Fault& fault : faults) {
    if (fault.operation != operation || (fault.access && *fault.access != access)) continue;
    const int nth = fault.access ? by_access : count;
    // With nth 2, a transient fault answers the second operation alone; a persistent one answers
    // the third and later as well.
    if (nth == fault.nth || (fault.persistent && nth > fault.nth)) return fault;
  }
  return std::nullopt;
}

MemoryFile::MemoryFile(std::shared_ptr<Entry> entry, Access access)
    : entry_(std::move(entry)), access_(access) {
  // The file system constructs this object only once an opening or creation has succeeded, so
  // refused ones leave no trace in openings.
  entry_->openings.push_back(access);
}

MemoryFile::~MemoryFile() { release(); }

// Runs from close, the destructor and a change of hold. Clearing held_ makes a second run do
// nothing, which keeps shared_holds from being lowered twice for one hold.
void MemoryFile::release() {
  if (!held_) return;
  if (*held_ == Hold::exclusive) {
    entry_->held_exclusive = false;
  } else {
    --entry_->shared_holds;
  }
  held_.reset();
}

Answer MemoryFile::read(std::uint8_t* destination, std::size_t count, std::size_t& taken) {
  taken = 0;
  // The fault is asked for before the access check, so a read refused for its access is counted as
  // well.
  if (const auto fault = entry_->next(Operation::read, access_)) return fault->answer;
  if (access_ == Access::write_only) return Answer::access_refused;
  const std::string& bytes = entry_->bytes;
  // Another opening may have cut the bytes to less than position_. The inner min keeps the
  // unsigned subtraction from wrapping: 3 bytes at position 5 give 3 - 3 = 0 taken.
  taken = std::min(count, bytes.size() - std::min(position_, bytes.size()));
  std::memcpy(destination, bytes.data() + position_, taken);
  position_ += taken;
  return Answer::done;
}

Answer MemoryFile::write(const std::uint8_t* source, std::size_t count, std::size_t& taken) {
  taken = 0;
  const auto fault = entry_->next(Operation::write, access_);
  // A fault whose answer is done is no failure but a short write: it goes on and limits taken
  // below. With fault->taken 4, a write of 10 stores 4 bytes.
  if (fault && fault->answer != Answer::done) return fault->answer;
  if (access_ == Access::read_only) return Answer::access_refused;
  taken = fault ? std::min(fault->taken, count) : count;
  std::string& bytes = entry_->bytes;
  // Grows the file only when the write ends past its end. A position left beyond the end by a cut
  // makes the gap zero bytes.
  if (bytes.size() < position_ + taken) bytes.resize(position_ + taken);
  std::memcpy(bytes.data() + position_, source, taken);
  position_ += taken;
  // Records the size asked for, not the part taken; refused writes are not recorded.
  entry_->write_sizes.push_back(count);
  return Answer::done;
}

Answer MemoryFile::truncate_to_zero() {
  if (const auto fault = entry_->next(Operation::cut, access_)) return fault->answer;
  // The position stays where it was, here and in every other opening.
  entry_->bytes.clear();
  return Answer::done;
}

Answer MemoryFile::length(std::uint64_t& bytes) {
  if (const auto fault = entry_->next(Operation::measure, access_)) return fault->answer;
  bytes = entry_->bytes.size();
  return Answer::done;
}

Answer MemoryFile::sync() {
  if (const auto fault = entry_->next(Operation::sync, access_)) return fault->answer;
  return Answer::done;
}

// The hold is given up before the fault is asked for, so a close that is scripted to fail still
// frees the file for others. A repeated close answers done and is not counted.
Answer MemoryFile::close() {
  if (!open_) return Answer::done;
  open_ = false;
  release();
  if (const auto fault = entry_->next(Operation::close, access_)) return fault->answer;
  return Answer::done;
}

Answer MemoryFile::identity(FileId& id) {
  if (const auto fault = entry_->next(Operation::identify, access_)) return fault->answer;
  id = entry_->id;
  return Answer::done;
}

Answer MemoryFile::hold(Hold hold) {
  // This opening's own shared hold must not stand in its way: with shared_holds 1 and that one its
  // own, others is 0 and it may turn exclusive.
  const int others = entry_->shared_holds - (held_ == Hold::shared ? 1 : 0);
  if (entry_->held_exclusive && held_ != Hold::exclusive) return Answer::sharing_violation;
  if (hold == Hold::exclusive && others > 0) return Answer::sharing_violation;
  // The old hold goes only after both checks, so a refused request leaves it in force.
  release();
  held_ = hold;
  if (hold == Hold::exclusive) {
    entry_->held_exclusive = true;
  } else {
    ++entry_->shared_holds;
  }
  return Answer::done;
}

// The empty string is the root: the parent of "/A" is what stands before its last slash.
MemoryFileSystem::MemoryFileSystem() { directories_.insert(""); }

void MemoryFileSystem::set_current_directory(CurrentDirectory directory) {
  current_directory_ = std::move(directory);
}

void MemoryFileSystem::add_directory(const std::string& path) {
  // The search starts at 1 to pass over the leading slash. "/A/B/C" adds "/A" and "/A/B" here and
  // the whole path after the loop.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    directories_.insert(path.substr(0, slash));
  }
  directories_.insert(path);
}

// Finds or makes the entry of path. A waiting scripted entry is moved over with its faults, counts
// and id, so its script goes on in the file that is made.
std::shared_ptr<Entry>& MemoryFileSystem::slot(const std::string& path) {
  std::shared_ptr<Entry>& entry = files_[path];
  if (!entry) {
    const auto unmade = unmade_.find(path);
    if (unmade != unmade_.end()) {
      entry = unmade->second;
      unmade_.erase(unmade);
    } else {
      entry = std::make_shared<Entry>();
      entry->id = {1, next_index_++};
    }
  }
  return entry;
}

void MemoryFileSystem::add_file(const std::string& path, std::string bytes) {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) add_directory(path.substr(0, slash));
  slot(path)->bytes = std::move(bytes);
}

void MemoryFileSystem::link(const std::string& path, const std::string& target) {
  // Both names share one entry, and so one id; a missing target is made as an empty file.
  files_[path] = slot(target);
}

void MemoryFileSystem::fail(const std::string& path, Fault fault) {
  const auto found = files_.find(path);
  if (found != files_.end()) {
    found->second->faults.push_back(fault);
    return;
  }
  // The waiting entry stays out of files_, so the path still counts as missing until it is made.
  std::shared_ptr<Entry>& unmade = unmade_[path];
  if (!unmade) {
    unmade = std::make_shared<Entry>();
    unmade->id = {1, next_index_++};
  }
  unmade->faults.push_back(fault);
}

bool MemoryFileSystem::exists(const std::string& path) const { return files_.count(path) > 0; }

std::string MemoryFileSystem::contents(const std::string& path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? std::string{} : found->second->bytes;
}

std::shared_ptr<Entry> MemoryFileSystem::entry(const std::string& path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? nullptr : found->second;
}

void MemoryFileSystem::output_into(const std::string& path) {
  // Keeps the id, not the path, so the file is recognised under any of its names. A path without a
  // file makes at() throw.
  outputs_.push_back(files_.at(path)->id);
}

bool MemoryFileSystem::takes_output(const FileId& file) {
  return std::find(outputs_.begin(), outputs_.end(), file) != outputs_.end();
}

bool MemoryFileSystem::has_parent(const std::string& path) const {
  const std::size_t slash = path.find_last_of('/');
  return slash != std::string::npos && directories_.count(path.substr(0, slash)) > 0;
}

CurrentDirectory MemoryFileSystem::current_directory(char drive) {
  if (drive != 'C') return {};
  return current_directory_;
}

std::string MemoryFileSystem::host_path(const DosPath& path) {
  // No components give an empty string, the root's name in directories_.
  std::string joined;
  for (const std::string& component : path.components) joined += "/" + component;
  return joined;
}

std::optional<FileId> MemoryFileSystem::identify(const std::string& path) {
  const auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  return found->second->id;
}

Answer MemoryFileSystem::open(const std::string& path, Access access, Hold,
                              std::unique_ptr<File>& file) {
  if (directories_.count(path) > 0) return Answer::not_a_file;
  const auto found = files_.find(path);
  // A missing file is answered before any fault is asked for, so open faults count only for files
  // that exist.
  if (found == files_.end()) return has_parent(path) ? Answer::file_missing : Answer::path_missing;
  if (const auto fault = found->second->next(Operation::open, access)) return fault->answer;
  file = std::make_unique<MemoryFile>(found->second, access);
  return Answer::done;
}

Answer MemoryFileSystem::create(const std::string& path, Access access, Hold,
                                std::unique_ptr<File>& file) {
  if (const auto unmade = unmade_.find(path); unmade != unmade_.end()) {
    // A scripted failure leaves the entry waiting in unmade_, where its counts carry on: a
    // transient first fault lets the second creation through.
    if (const auto fault = unmade->second->next(Operation::create, access)) return fault->answer;
  }
  if (!has_parent(path)) return Answer::path_missing;
  file = std::make_unique<MemoryFile>(slot(path), access);
  return Answer::done;
}

std::optional<std::uint8_t> MemoryConsole::read_input_byte() {
  if (next_input_ >= input.size()) return std::nullopt;
  return static_cast<std::uint8_t>(input[next_input_++]);
}

Key MemoryConsole::read_key() {
  // The end repeats on every later call once the keys are used up.
  if (next_key_ >= keys.size()) return {Key::input_ended, {}};
  return keys[next_key_++];
}

}  // namespace vespalun::host::memory
