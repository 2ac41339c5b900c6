#include "host/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vespalun::host::posix {
namespace {

// What the caller was doing; EIO and ENOSPC mean different things for each. A file opened to be
// written (the disk image) fails with a write fault where another fails with a device error.
enum class Operation { open, open_to_write, create, read, write, truncate, sync, close };

// The one place where errno becomes an answer.
Answer answer_of(int error, Operation operation) {
  const bool writing = operation == Operation::write || operation == Operation::truncate ||
                       operation == Operation::sync || operation == Operation::close ||
                       operation == Operation::open_to_write;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Answer::path_missing;  // the caller tells a missing file apart
    case EACCES:
    case EPERM:
      return Answer::access_refused;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:  // a mandatory lock
      return Answer::sharing_violation;
    case EISDIR:
      return Answer::not_a_file;
    case ENOSPC:
    case EDQUOT:
      if (operation == Operation::create) return Answer::no_entry_room;
      return writing && operation != Operation::open_to_write ? Answer::disk_full : Answer::other;
    case EFBIG:
      return writing && operation != Operation::open_to_write ? Answer::disk_full : Answer::other;
    case EROFS:
      return Answer::write_protected;
    case ENOMEDIUM:
      return Answer::not_ready;
    case EMEDIUMTYPE:
      return Answer::unknown_medium;
    case EIO:
      return writing || operation == Operation::create ? Answer::write_fault
                                                       : Answer::device_failure;
    case ENXIO:
    case ENODEV:
      return Answer::no_unit;
    case EMFILE:
    case ENFILE:
      return Answer::too_many_open;
    case ENAMETOOLONG:
      return Answer::bad_name;
    case ENOMEM:
      return Answer::no_memory;
    default:
      return Answer::other;
  }
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ENOENT and ENOTDIR: is it the file itself, or a directory on its way?
Answer missing(const std::string& path) {
  struct stat parent {};
  if (::stat(parent_of(path).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode))
    return Answer::file_missing;
  return Answer::path_missing;
}

int flags_of(Access access) {
  switch (access) {
    case Access::read_write:
      return O_RDWR;
    case Access::write_only:
      return O_WRONLY;
    case Access::read_only:
      break;
  }
  return O_RDONLY;
}

bool is_ascii_letter_match(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The entry of directory that is name: its exact spelling, else the first (in byte order) that
// differs from it only in the case of the letters a-z, else name itself.
std::string match_entry(const std::string& directory, const std::string& name) {
  struct stat status {};
  const std::string exact = directory == "/" ? "/" + name : directory + "/" + name;
  if (::lstat(exact.c_str(), &status) == 0) return name;

  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return name;
  std::string best;
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string candidate = entry->d_name;
    if (is_ascii_letter_match(candidate, name) && (!found || candidate < best)) {
      best = candidate;
      found = true;
    }
  }
  ::closedir(listing);
  return found ? best : name;
}

FileId identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// The descriptor's owner; the descriptor is not lost when there is no memory for it.
std::unique_ptr<PosixFile> own(int fd, std::optional<FileId> identity = std::nullopt) {
  try {
    return identity ? std::make_unique<PosixFile>(fd, *identity) : std::make_unique<PosixFile>(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

Answer PosixFile::read(std::uint8_t* destination, std::size_t count, std::size_t& taken) {
  taken = 0;
  for (;;) {
    const ssize_t got = ::read(fd_, destination, count);
    if (got >= 0) {
      taken = static_cast<std::size_t>(got);
      return Answer::done;
    }
    if (errno != EINTR) return errno == EBADF ? Answer::access_refused
                                              : answer_of(errno, Operation::read);
  }
}

Answer PosixFile::write(const std::uint8_t* source, std::size_t count, std::size_t& taken) {
  taken = 0;
  written_ = true;
  for (;;) {
    const ssize_t put = ::write(fd_, source, count);
    if (put >= 0) {
      taken = static_cast<std::size_t>(put);
      return Answer::done;
    }
    if (errno != EINTR) return answer_of(errno, Operation::write);
  }
}

Answer PosixFile::truncate_to_zero() {
  written_ = true;
  for (;;) {
    if (::ftruncate(fd_, 0) == 0) return Answer::done;
    if (errno != EINTR) return answer_of(errno, Operation::truncate);
  }
}

Answer PosixFile::length(std::uint64_t& bytes) {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return answer_of(errno, Operation::read);
  bytes = static_cast<std::uint64_t>(status.st_size);
  return Answer::done;
}

Answer PosixFile::sync() {
  if (::fsync(fd_) == 0) return Answer::done;
  // A file system that cannot sync has nothing held back to report.
  if (errno == EINVAL || errno == EROFS) return Answer::done;
  return answer_of(errno, Operation::sync);
}

Answer PosixFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return Answer::done;
  // Linux releases the descriptor even when close fails, EINTR included: never retry.
  if (::close(fd) == 0 || errno == EINTR) return Answer::done;
  // The tape image, opened for reading and writing but never written, has no write to fail.
  return answer_of(errno, written_ ? Operation::close : Operation::read);
}

FileId PosixFile::identity() const {
  if (identity_) return *identity_;
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) return {};
  return identity_of(status);
}

std::optional<std::vector<std::string>> PosixFileSystem::current_directory(char drive) {
  if (drive != 'C') return std::nullopt;
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  // Without it a relative name would land in the root directory.
  if (buffer.empty() || buffer.front() != '/') return std::nullopt;
  std::vector<std::string> components;
  std::string_view rest = buffer;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (!part.empty()) components.emplace_back(part);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return components;
}

std::string PosixFileSystem::host_path(const DosPath& path) {
  std::string joined;
  for (std::size_t i = 0; i < path.components.size(); ++i) {
    const std::string& component = path.components[i];
    const std::string directory = joined.empty() ? "/" : joined;
    joined += '/';
    joined += i >= path.typed_from ? match_entry(directory, component) : component;
  }
  return joined;
}

std::optional<FileId> PosixFileSystem::identify(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_of(status);
}

// Holds an open file for the run, without waiting: another run's hold is a sharing violation.
// A file system without locks holds nothing, and refuses nothing.
Answer hold_file(int fd, Hold hold) {
  for (;;) {
    if (::flock(fd, (hold == Hold::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Answer::done;
    if (errno == EWOULDBLOCK) return Answer::sharing_violation;
    if (errno != EINTR) return Answer::done;
  }
}

Answer PosixFileSystem::open(const std::string& path, Access access, Hold hold,
                             std::unique_ptr<File>& file) {
  const Operation operation = hold == Hold::exclusive ? Operation::open_to_write : Operation::open;
  // Looking first keeps a FIFO or a device from being opened at all: opening one can block
  // or act on the device.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? missing(path) : answer_of(error, operation);
  }
  if (!S_ISREG(status.st_mode)) return Answer::not_a_file;

  const int fd = ::open(path.c_str(), flags_of(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? missing(path) : answer_of(error, operation);
  }
  // It may have been swapped for something else since it was looked at.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Answer::not_a_file;
  }
  auto opened = own(fd, identity_of(status));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const Answer held = hold_file(fd, hold);
  if (held != Answer::done) return held;
  file = std::move(opened);
  return Answer::done;
}

Answer PosixFileSystem::create(const std::string& path, Access access, Hold hold,
                               std::unique_ptr<File>& file) {
  const int fd = ::open(path.c_str(), flags_of(access) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        0666);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Answer::path_missing;
    if (error != EEXIST) return answer_of(error, Operation::create);
    // Another run made it meanwhile: open it as it is, once.
    const Answer opened = open(path, access, hold, file);
    if (opened != Answer::file_missing) return opened;
    // A link that points nowhere: its target is made, as a shell's redirection would.
    const int target = ::open(path.c_str(), flags_of(access) | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (target < 0) {
      const int again = errno;
      return again == ENOENT || again == ENOTDIR ? Answer::path_missing
                                                 : answer_of(again, Operation::create);
    }
    auto made = own(target);
    const Answer held = hold_file(target, hold);
    if (held != Answer::done) return held;
    file = std::move(made);
    return Answer::done;
  }
  auto created = own(fd);
  const Answer held = hold_file(fd, hold);
  if (held != Answer::done) return held;
  file = std::move(created);
  return Answer::done;
}

}  // namespace vespalun::host::posix
