#include "host/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace vespalun::host::posix {
namespace {

// What the caller was doing; ENOSPC means different things for each.
enum class Operation { open, create, read, write, truncate, sync, close };

// A call interrupted this many times in a row is given up.
constexpr int kInterruptedTries = 64;

// The one place where errno becomes an answer.
Answer answer_of(int error, Operation operation) {
  const bool writing = operation == Operation::write || operation == Operation::truncate ||
                       operation == Operation::sync || operation == Operation::close;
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
    case ELOOP:
      return Answer::not_a_file;
    case ENOSPC:
    case EDQUOT:
      if (operation == Operation::create) return Answer::no_entry_room;
      return writing ? Answer::disk_full : Answer::other;
    case EFBIG:
      return writing ? Answer::disk_full : Answer::other;
    case EROFS:
      return Answer::write_protected;
#ifdef ENOMEDIUM  // Linux's own, as is EMEDIUMTYPE
    case ENOMEDIUM:
      return Answer::not_ready;
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE:
      return Answer::unknown_medium;
#endif
    case EIO:
      return Answer::io_error;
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

// The owner of a descriptor just opened, with its identity: looked at first, so that a file
// swapped for something else since its name was looked at is never taken. The descriptor is
// closed where it is not taken.
Answer own(int fd, std::unique_ptr<File>& file) {
  struct stat status {};
  Answer answer = Answer::done;
  if (::fstat(fd, &status) != 0) {
    // Only a failing device keeps a descriptor just opened from being looked at.
    answer = errno == ENOMEM ? Answer::no_memory : Answer::io_error;
  } else if (!S_ISREG(status.st_mode)) {
    answer = Answer::not_a_file;
  }
  if (answer != Answer::done) {
    ::close(fd);
    return answer;
  }
  try {
    file = std::make_unique<PosixFile>(fd, identity_of(status));
  } catch (...) {
    ::close(fd);
    throw;
  }
  return Answer::done;
}

// Others may read a file held shared; nobody may hold one held exclusively. A lock of the open
// file description, for a file system without flock: a read lock needs reading access, a
// write lock writing access, which the tape image and the disk image have.
Answer hold_description(int fd, Hold hold) {
#ifdef F_OFD_SETLK
  struct flock lock {};
  lock.l_type = hold == Hold::exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  for (int tries = 0; tries < kInterruptedTries; ++tries) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Answer::done;
    if (errno == EAGAIN || errno == EACCES) return Answer::sharing_violation;
    if (errno != EINTR) return Answer::done;  // no locks at all: the file is not held
  }
  return Answer::other;
#else
  (void)fd;
  (void)hold;
  return Answer::done;
#endif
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
  for (int tries = 0; tries < kInterruptedTries; ++tries) {
    if (::fsync(fd_) == 0) return Answer::done;
    // A file system that cannot sync has nothing held back to report.
    if (errno == EINVAL || errno == EROFS) return Answer::done;
    if (errno != EINTR) return answer_of(errno, Operation::sync);
  }
  return Answer::other;
}

Answer PosixFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return Answer::done;
  // Linux releases the descriptor even when close fails, EINTR included: never retry.
  if (::close(fd) == 0 || errno == EINTR) return Answer::done;
  return answer_of(errno, Operation::close);
}

Answer PosixFile::identity(FileId& id) {
  id = identity_;
  return Answer::done;
}

Answer PosixFile::hold(Hold hold) {
  for (int tries = 0; tries < kInterruptedTries; ++tries) {
    if (::flock(fd_, (hold == Hold::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
      return Answer::done;
    if (errno == EWOULDBLOCK) return Answer::sharing_violation;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
      return hold_description(fd_, hold);
    if (errno != EINTR) return answer_of(errno, Operation::open);
  }
  return Answer::other;
}

std::optional<std::vector<std::string>> PosixFileSystem::current_directory(char drive) {
  if (drive != 'C') return std::nullopt;
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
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

Answer PosixFileSystem::open(const std::string& path, Access access, Hold,
                             std::unique_ptr<File>& file) {
  // Looking first keeps a FIFO or a device from being opened at all: opening one can block
  // or act on the device.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? missing(path) : answer_of(error, Operation::open);
  }
  if (!S_ISREG(status.st_mode)) return Answer::not_a_file;

  const int fd = ::open(path.c_str(), flags_of(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? missing(path) : answer_of(error, Operation::open);
  }
  std::unique_ptr<File> opened;
  if (const Answer owned = own(fd, opened); owned != Answer::done) return owned;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
    return answer_of(errno, Operation::open);
  file = std::move(opened);
  return Answer::done;
}

Answer PosixFileSystem::create(const std::string& path, Access access, Hold hold,
                               std::unique_ptr<File>& file) {
  const int fd = ::open(path.c_str(), flags_of(access) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        0666);
  if (fd >= 0) return own(fd, file);
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return Answer::path_missing;
  if (error != EEXIST) return answer_of(error, Operation::create);
  // Another run made it meanwhile: open it as it is, once.
  const Answer opened = open(path, access, hold, file);
  if (opened != Answer::file_missing) return opened;
  // A link that points nowhere: its target is made, as a shell's redirection would.
  const int target = ::open(path.c_str(), flags_of(access) | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (target >= 0) return own(target, file);
  const int again = errno;
  return again == ENOENT || again == ENOTDIR ? Answer::path_missing
                                             : answer_of(again, Operation::create);
}

}  // namespace vespalun::host::posix
