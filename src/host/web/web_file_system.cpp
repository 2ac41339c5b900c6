#include "host/web/web_file_system.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>

#include "host/entry_pick.h"

namespace vespalun::host::web {
namespace {

// The drive's files by name, in byte order, and those the page is still filling.
struct Drive {
  std::map<std::string, std::shared_ptr<DriveEntry>> files;
  std::map<const DriveEntry*, std::shared_ptr<DriveEntry>> staged;
  std::vector<std::shared_ptr<DriveEntry>> held;
  std::uint64_t next_index = 1;
  std::uint64_t changes = 0;
  std::size_t bytes_since_pace = 0;
  double paced_at = 0;
  // How far the last file read is: the tape, as a run goes.
  std::size_t read_to = 0;
  std::size_t read_size = 0;
};

Drive& drive() {
  static Drive the_drive;
  return the_drive;
}

// A run reads and writes in small steps for seconds on a large tape: every mebibyte it looks at
// the clock, and past kPaceMilliseconds it hands the page where it is and lets it repaint.
constexpr std::size_t kPaceBytes = 1 << 20;
constexpr double kPaceMilliseconds = 50;

// Whether the page can take a pause now: only a run started as the program's main can be
// unwound to the page; a call the page makes while that run waits for a key cannot.
EM_JS(bool, page_progress, (double done, double total), {
  return Module.vespalunPage.progress(done, total);
});

void pace(std::size_t bytes) {
  Drive& the_drive = drive();
  the_drive.bytes_since_pace += bytes;
  if (the_drive.bytes_since_pace < kPaceBytes) return;
  the_drive.bytes_since_pace = 0;
  const double now = emscripten_get_now();
  if (now - the_drive.paced_at < kPaceMilliseconds) return;
  the_drive.paced_at = now;
  if (page_progress(static_cast<double>(the_drive.read_to),
                    static_cast<double>(the_drive.read_size))) {
    emscripten_sleep(0);
  }
  the_drive.paced_at = emscripten_get_now();
}

// The drive's name for name: the entry it picks among the drive's files.
std::string match_entry(const std::string& name) {
  const auto& files = drive().files;
  if (files.count(name) > 0) return name;
  EntryPick pick(name);
  for (const auto& [candidate, entry] : files) pick.offer(candidate);
  return pick.picked();
}

// A path of the drive is "/" and a name; anything with a directory in it names a directory
// that the drive does not have.
bool is_in_root(const std::string& path) {
  return path.size() > 1 && path.front() == '/' && path.find('/', 1) == std::string::npos;
}

std::shared_ptr<DriveEntry> find(const std::string& path) {
  if (!is_in_root(path)) return nullptr;
  const auto found = drive().files.find(path.substr(1));
  return found == drive().files.end() ? nullptr : found->second;
}

std::shared_ptr<DriveEntry> new_entry() {
  auto entry = std::make_shared<DriveEntry>();
  entry->index = drive().next_index++;
  return entry;
}

const std::pair<const std::string, std::shared_ptr<DriveEntry>>* nth_file(int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= drive().files.size()) return nullptr;
  return &*std::next(drive().files.begin(), n);
}

}  // namespace

void DriveEntry::grow_to(std::size_t bytes) {
  // Past this the count of chunks would wrap: no room for such a file in any case.
  if (bytes > SIZE_MAX - kChunkBytes) throw std::bad_alloc();
  const std::size_t needed = (bytes + kChunkBytes - 1) / kChunkBytes;
  const std::size_t had = chunks.size();
  try {
    chunks.reserve(needed);
    while (chunks.size() < needed) chunks.push_back(std::make_unique<std::uint8_t[]>(kChunkBytes));
  } catch (const std::bad_alloc&) {
    chunks.resize(had);
    throw;
  }
  size = std::max(size, bytes);
}

void DriveEntry::read(std::size_t position, std::uint8_t* destination, std::size_t count) const {
  while (count > 0) {
    const std::size_t offset = position % kChunkBytes;
    const std::size_t part = std::min(count, kChunkBytes - offset);
    std::memcpy(destination, chunks[position / kChunkBytes].get() + offset, part);
    position += part;
    destination += part;
    count -= part;
  }
}

void DriveEntry::write(std::size_t position, const std::uint8_t* source, std::size_t count) {
  while (count > 0) {
    const std::size_t offset = position % kChunkBytes;
    const std::size_t part = std::min(count, kChunkBytes - offset);
    std::memcpy(chunks[position / kChunkBytes].get() + offset, source, part);
    position += part;
    source += part;
    count -= part;
  }
}

Answer WebFile::read(std::uint8_t* destination, std::size_t count, std::size_t& taken) {
  taken = 0;
  if (access_ == Access::write_only) return Answer::access_refused;
  const std::size_t size = entry_->size;
  taken = std::min(count, size - std::min(position_, size));
  entry_->read(position_, destination, taken);
  position_ += taken;
  drive().read_to = position_;
  drive().read_size = size;
  pace(taken);
  return Answer::done;
}

Answer WebFile::write(const std::uint8_t* source, std::size_t count, std::size_t& taken) {
  taken = 0;
  if (access_ == Access::read_only) return Answer::access_refused;
  try {
    entry_->grow_to(position_ + count);
  } catch (const std::bad_alloc&) {
    return Answer::disk_full;  // the page's memory is the drive's room
  }
  entry_->write(position_, source, count);
  entry_->changed = ++drive().changes;
  position_ += count;
  taken = count;
  pace(count);
  return Answer::done;
}

Answer WebFile::truncate_to_zero() {
  entry_->chunks.clear();
  entry_->size = 0;
  entry_->changed = ++drive().changes;
  return Answer::done;
}

Answer WebFile::length(std::uint64_t& bytes) {
  bytes = entry_->size;
  return Answer::done;
}

Answer WebFile::close() {
  entry_.reset();
  return Answer::done;
}

Answer WebFile::identity(FileId& id) {
  id = {1, entry_->index};
  return Answer::done;
}

CurrentDirectory WebFileSystem::current_directory(char drive) {
  if (drive != 'C') return {};
  return {CurrentDirectory::known, {}};
}

std::string WebFileSystem::host_path(const DosPath& path) {
  std::string joined;
  for (const std::string& component : path.components) {
    joined += '/';
    joined += path.components.size() == 1 ? match_entry(component) : component;
  }
  return joined;
}

std::optional<FileId> WebFileSystem::identify(const std::string& path) {
  const auto entry = find(path);
  if (!entry) return std::nullopt;
  return FileId{1, entry->index};
}

Answer WebFileSystem::open(const std::string& path, Access access, Hold,
                           std::unique_ptr<File>& file) {
  if (!is_in_root(path)) return Answer::path_missing;
  const auto entry = find(path);
  if (!entry) return Answer::file_missing;
  try {
    file = std::make_unique<WebFile>(entry, access);
  } catch (const std::bad_alloc&) {
    return Answer::no_memory;
  }
  return Answer::done;
}

Answer WebFileSystem::create(const std::string& path, Access access, Hold hold,
                             std::unique_ptr<File>& file) {
  if (!is_in_root(path)) return Answer::path_missing;
  if (find(path)) return open(path, access, hold, file);
  try {
    auto entry = new_entry();
    entry->changed = ++drive().changes;
    drive().files[path.substr(1)] = std::move(entry);
  } catch (const std::bad_alloc&) {
    return Answer::no_memory;
  }
  return open(path, access, hold, file);
}

}  // namespace vespalun::host::web

// The page's hands on the drive (web/page.js). A file is staged, filled by the page chunk by
// chunk and then put on the drive under its name, so that a run never sees it half filled.
// Sizes are numbers of JavaScript, which hold any size the module's memory can.
namespace web = vespalun::host::web;

namespace {

web::DriveEntry* nth_entry(int n) {
  const auto* file = web::nth_file(n);
  return file == nullptr ? nullptr : file->second.get();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int vespalun_drive_chunk_bytes() {
  return static_cast<int>(web::DriveEntry::kChunkBytes);
}

// A file of size bytes, for the page to fill; null where there is no memory for it.
EMSCRIPTEN_KEEPALIVE web::DriveEntry* vespalun_drive_stage(double size) {
  // A size the module's memory could never hold (4 GiB and more) is refused before it is cast.
  if (!(size >= 0) || size > static_cast<double>(SIZE_MAX - web::DriveEntry::kChunkBytes)) {
    return nullptr;
  }
  try {
    auto entry = web::new_entry();
    entry->grow_to(static_cast<std::size_t>(size));
    web::DriveEntry* staged = entry.get();
    web::drive().staged[staged] = std::move(entry);
    return staged;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The nth chunk of a file the page holds, staged to fill or held to read.
EMSCRIPTEN_KEEPALIVE std::uint8_t* vespalun_drive_entry_chunk(web::DriveEntry* entry, int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= entry->chunks.size()) return nullptr;
  return entry->chunks[static_cast<std::size_t>(n)].get();
}

EMSCRIPTEN_KEEPALIVE double vespalun_drive_entry_size(const web::DriveEntry* entry) {
  return static_cast<double>(entry->size);
}

// The staged file on the drive as name, in place of any file whose name differs from it only
// in the case of a-z, as a run would find it; without a name it is dropped. False where there
// is no memory for the name.
EMSCRIPTEN_KEEPALIVE bool vespalun_drive_put(web::DriveEntry* staged, const char* name) {
  auto& waiting = web::drive().staged;
  const auto found = waiting.find(staged);
  if (found == waiting.end()) return false;
  const std::shared_ptr<web::DriveEntry> entry = std::move(found->second);
  waiting.erase(found);
  if (name == nullptr) return true;
  try {
    std::string spelling = name;
    auto& files = web::drive().files;
    std::erase_if(files, [&](const auto& file) {
      return vespalun::host::same_but_case(file.first, spelling);
    });
    files[std::move(spelling)] = entry;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The nth file off the drive; a run that has it open keeps its bytes until it closes it.
EMSCRIPTEN_KEEPALIVE bool vespalun_drive_remove(int n) {
  const auto* file = web::nth_file(n);
  if (file == nullptr) return false;
  web::drive().files.erase(file->first);
  return true;
}

EMSCRIPTEN_KEEPALIVE void vespalun_drive_clear() { web::drive().files.clear(); }

// The count of the drive's changes when the nth file's bytes last changed.
EMSCRIPTEN_KEEPALIVE double vespalun_drive_changed(int n) {
  const web::DriveEntry* entry = nth_entry(n);
  return entry == nullptr ? 0 : static_cast<double>(entry->changed);
}

EMSCRIPTEN_KEEPALIVE int vespalun_drive_count() {
  return static_cast<int>(web::drive().files.size());
}

// The nth file's name, in byte order, as a C string; null past the last one.
EMSCRIPTEN_KEEPALIVE const char* vespalun_drive_name(int n) {
  const auto* file = web::nth_file(n);
  return file == nullptr ? nullptr : file->first.c_str();
}

EMSCRIPTEN_KEEPALIVE double vespalun_drive_size(int n) {
  const web::DriveEntry* entry = nth_entry(n);
  return entry == nullptr ? 0 : static_cast<double>(entry->size);
}

// The nth file, held for the page to read while it saves it: removed or replaced on the drive
// meanwhile, it keeps its bytes until released. Null past the last file or without memory.
EMSCRIPTEN_KEEPALIVE web::DriveEntry* vespalun_drive_hold(int n) {
  const auto* file = web::nth_file(n);
  if (file == nullptr) return nullptr;
  try {
    web::drive().held.push_back(file->second);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return file->second.get();
}

EMSCRIPTEN_KEEPALIVE void vespalun_drive_release(const web::DriveEntry* entry) {
  auto& held = web::drive().held;
  const auto found =
      std::find_if(held.begin(), held.end(), [&](const auto& kept) { return kept.get() == entry; });
  if (found != held.end()) held.erase(found);
}

}  // extern "C"
