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
  std::uint64_t next_index = 1;
};

Drive& drive() {
  static Drive the_drive;
  return the_drive;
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
  position_ += count;
  taken = count;
  return Answer::done;
}

Answer WebFile::truncate_to_zero() {
  entry_->chunks.clear();
  entry_->size = 0;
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
    drive().files[path.substr(1)] = new_entry();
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

// The nth chunk of a staged file, to fill.
EMSCRIPTEN_KEEPALIVE std::uint8_t* vespalun_drive_staged_chunk(web::DriveEntry* staged, int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= staged->chunks.size()) return nullptr;
  return staged->chunks[static_cast<std::size_t>(n)].get();
}

// The staged file on the drive as name, in place of any file of that exact name; without a
// name it is dropped. False where there is no memory for the name.
EMSCRIPTEN_KEEPALIVE bool vespalun_drive_put(web::DriveEntry* staged, const char* name) {
  auto& waiting = web::drive().staged;
  const auto found = waiting.find(staged);
  if (found == waiting.end()) return false;
  const std::shared_ptr<web::DriveEntry> entry = std::move(found->second);
  waiting.erase(found);
  if (name == nullptr) return true;
  try {
    web::drive().files[name] = entry;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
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

// The chunk-th chunk of the nth file, to read.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vespalun_drive_chunk(int n, int chunk) {
  const web::DriveEntry* entry = nth_entry(n);
  if (entry == nullptr || chunk < 0 || static_cast<std::size_t>(chunk) >= entry->chunks.size())
    return nullptr;
  return entry->chunks[static_cast<std::size_t>(chunk)].get();
}

}  // extern "C"
