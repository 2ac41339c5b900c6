#include "host/web/web_file_system.h"

#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

namespace vespalun::host::web {
namespace {

// The drive's files by name, in byte order, and those the page is still filling.
struct Drive {
  std::map<std::string, std::shared_ptr<DriveEntry>> files;
  std::map<const char*, std::shared_ptr<DriveEntry>> staged;
  std::uint64_t next_index = 1;
};

Drive& drive() {
  static Drive the_drive;
  return the_drive;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool same_but_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

// The drive's name for name: its exact spelling, else the first (in byte order) that differs
// from it only in the case of a-z, else name itself.
std::string match_entry(const std::string& name) {
  const auto& files = drive().files;
  if (files.count(name) > 0) return name;
  for (const auto& [candidate, entry] : files) {
    if (same_but_case(candidate, name)) return candidate;
  }
  return name;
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

Answer WebFile::read(std::uint8_t* destination, std::size_t count, std::size_t& taken) {
  taken = 0;
  if (access_ == Access::write_only) return Answer::access_refused;
  const std::string& bytes = entry_->bytes;
  taken = std::min(count, bytes.size() - std::min(position_, bytes.size()));
  std::memcpy(destination, bytes.data() + position_, taken);
  position_ += taken;
  return Answer::done;
}

Answer WebFile::write(const std::uint8_t* source, std::size_t count, std::size_t& taken) {
  taken = 0;
  if (access_ == Access::read_only) return Answer::access_refused;
  std::string& bytes = entry_->bytes;
  try {
    if (bytes.size() < position_ + count) bytes.resize(position_ + count);
  } catch (const std::bad_alloc&) {
    return Answer::disk_full;  // the page's memory is the drive's room
  }
  std::memcpy(bytes.data() + position_, source, count);
  position_ += count;
  taken = count;
  return Answer::done;
}

Answer WebFile::truncate_to_zero() {
  entry_->bytes.clear();
  return Answer::done;
}

Answer WebFile::length(std::uint64_t& bytes) {
  bytes = entry_->bytes.size();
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

std::optional<std::vector<std::string>> WebFileSystem::current_directory(char drive) {
  if (drive != 'C') return std::nullopt;
  return std::vector<std::string>{};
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

// The page's hands on the drive (web/page.js). A file is staged, filled by the page and then
// put on the drive under its name, so that a run never sees it half filled. Sizes are numbers
// of JavaScript, which hold any size the module's memory can.
namespace web = vespalun::host::web;

extern "C" {

// Room for a file of size bytes, for the page to fill; null where there is no memory for it.
EMSCRIPTEN_KEEPALIVE char* vespalun_drive_stage(double size) {
  try {
    auto entry = web::new_entry();
    entry->bytes.resize(static_cast<std::size_t>(size));
    char* data = entry->bytes.data();
    web::drive().staged[data] = std::move(entry);
    return data;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The staged file at data on the drive as name, in place of any file of that exact name;
// without a name it is dropped. False where there is no memory for the name.
EMSCRIPTEN_KEEPALIVE bool vespalun_drive_put(char* data, const char* name) {
  auto& staged = web::drive().staged;
  const auto found = staged.find(data);
  if (found == staged.end()) return false;
  const std::shared_ptr<web::DriveEntry> entry = std::move(found->second);
  staged.erase(found);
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
  const auto* file = web::nth_file(n);
  return file == nullptr ? 0 : static_cast<double>(file->second->bytes.size());
}

EMSCRIPTEN_KEEPALIVE const char* vespalun_drive_bytes(int n) {
  const auto* file = web::nth_file(n);
  return file == nullptr ? nullptr : file->second->bytes.data();
}

}  // extern "C"
