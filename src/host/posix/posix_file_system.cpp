#include "host/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "host/directory_components.h"
#include "host/entry_pick.h"
#include "host/posix/retry.h"

namespace vespalun::host::posix {
namespace {

// What the caller was doing: each brings rows of its own to the errno table.
enum class Operation {
  open,
  create,
  look,  // fstat of a descriptor just opened
  read,
  write,
  truncate,
  sync,
  close,
  lock,              // flock
  lock_description,  // a lock of the open file description, where there is no flock
};

// The one place where errno becomes an answer: the operation's own rows, then the common ones.
// An EINTR seen here is one that came back kRetryLimit times in a row: the step's "any other".
// Two readings of errno stay where they arise, for they give no answer: getcwd's, which give
// the kind of current directory (or std::bad_alloc) in current_directory, and EEXIST from the
// exclusive creation in create, another run's file, which is then opened.
Answer answer_of(int error, Operation operation) {
  switch (operation) {
    case Operation::look:
      // Only a failing device keeps a descriptor just opened from being looked at.
      return error == ENOMEM ? Answer::no_memory : Answer::io_error;
    case Operation::read:
      if (error == EBADF) return Answer::access_refused;  // a descriptor that cannot read
      break;
    case Operation::close:
      // Linux releases the descriptor even when close fails, EINTR included: never retried.
      if (error == EINTR) return Answer::done;
      break;
    case Operation::lock:
      if (error == EWOULDBLOCK) return Answer::sharing_violation;
      // No flock on this file system: not held by it; the caller takes the other lock.
      if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) return Answer::done;
      break;
    case Operation::lock_description:
      if (error == EAGAIN || error == EACCES) return Answer::sharing_violation;
      // No locks at all: the file is not held, and the run goes on.
      return error == EINTR ? Answer::other : Answer::done;
    default:
      break;
  }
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
  if (retry_interrupted([&] { return ::stat(parent_of(path).c_str(), &parent); }) == 0 &&
      S_ISDIR(parent.st_mode))
    return Answer::file_missing;
  return Answer::path_missing;
}

// A failed opening's answer; a missing one told apart as the file's or a directory's.
Answer opening_answer(int error, Operation operation, const std::string& path) {
  const Answer answer = answer_of(error, operation);
  return answer == Answer::path_missing && operation == Operation::open ? missing(path) : answer;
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

// The entry of directory that name picks; its exact spelling is looked at first, without
// reading the directory.
std::string match_entry(const std::string& directory, const std::string& name) {
  struct stat status {};
  const std::string exact = directory == "/" ? "/" + name : directory + "/" + name;
  if (retry_interrupted([&] { return ::lstat(exact.c_str(), &status); }) == 0) return name;

  DIR* listing = nullptr;
  retry_interrupted([&] {
    listing = ::opendir(directory.c_str());
    return listing == nullptr ? -1 : 0;
  });
  if (listing == nullptr) return name;
  EntryPick pick(name);
  while (const dirent* entry = ::readdir(listing)) pick.offer(entry->d_name);
  ::closedir(listing);
  return pick.picked();
}

FileId identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Takes a descriptor just opened as the run's File, with its identity: looked at first, so that
// a file swapped for something else since its name was looked at is never taken. The
// descriptor is closed where it is not taken.
Answer take_file(int fd, std::unique_ptr<File>& file) {
  struct stat status {};
  Answer answer = Answer::done;
  if (retry_interrupted([&] { return ::fstat(fd, &status); }) != 0) {
    answer = answer_of(errno, Operation::look);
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
  if (retry_interrupted([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) == 0)
    return Answer::done;
  return answer_of(errno, Operation::lock_description);
#else
  (void)fd;
  (void)hold;
  return Answer::done;
#endif
}

// getcwd's buffer grows from the first size to the last; a working directory longer than that
// is longer than any DOS name can hold.
constexpr std::size_t kFirstDirectorySize = 4096;
constexpr std::size_t kLongestDirectorySize = 64 * 1024;

}  // namespace

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

Answer PosixFile::read(std::uint8_t* destination, std::size_t count, std::size_t& taken) {
  taken = 0;
  const ssize_t got = retry_interrupted([&] { return ::read(fd_, destination, count); });
  if (got < 0) return answer_of(errno, Operation::read);
  taken = static_cast<std::size_t>(got);
  return Answer::done;
}

Answer PosixFile::write(const std::uint8_t* source, std::size_t count, std::size_t& taken) {
  taken = 0;
  const ssize_t put = retry_interrupted([&] { return ::write(fd_, source, count); });
  if (put < 0) return answer_of(errno, Operation::write);
  taken = static_cast<std::size_t>(put);
  return Answer::done;
}

Answer PosixFile::truncate_to_zero() {
  if (retry_interrupted([&] { return ::ftruncate(fd_, 0); }) == 0) return Answer::done;
  return answer_of(errno, Operation::truncate);
}

Answer PosixFile::length(std::uint64_t& bytes) {
  struct stat status {};
  if (retry_interrupted([&] { return ::fstat(fd_, &status); }) != 0)
    return answer_of(errno, Operation::read);
  bytes = static_cast<std::uint64_t>(status.st_size);
  return Answer::done;
}

Answer PosixFile::sync() {
  if (retry_interrupted([&] { return ::fsync(fd_); }) == 0) return Answer::done;
  return answer_of(errno, Operation::sync);
}

Answer PosixFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0 || ::close(fd) == 0) return Answer::done;
  return answer_of(errno, Operation::close);
}

Answer PosixFile::identity(FileId& id) {
  id = identity_;
  return Answer::done;
}

Answer PosixFile::hold(Hold hold) {
  const int how = (hold == Hold::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (retry_interrupted([&] { return ::flock(fd_, how); }) == 0) return Answer::done;
  const Answer answer = answer_of(errno, Operation::lock);
  // Done without a lock: the file system has no flock.
  return answer == Answer::done ? hold_description(fd_, hold) : answer;
}

CurrentDirectory PosixFileSystem::current_directory(char drive) {
  if (drive != 'C') return {};
  std::string buffer(kFirstDirectorySize, '\0');
  while (retry_interrupted([&] {
           return ::getcwd(buffer.data(), buffer.size()) == nullptr ? -1 : 0;
         }) != 0) {
    // Not answers: the kind of current directory (see answer_of).
    if (errno == ENOMEM) throw std::bad_alloc();
    if (errno == ENAMETOOLONG || (errno == ERANGE && buffer.size() >= kLongestDirectorySize))
      return {CurrentDirectory::too_long, {}};
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  // Without it a relative name would land in the root directory.
  if (buffer.empty() || buffer.front() != '/') return {};
  return {CurrentDirectory::known, directory_components(buffer, '/')};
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
  if (retry_interrupted([&] { return ::stat(path.c_str(), &status); }) != 0) return std::nullopt;
  return identity_of(status);
}

PosixFileSystem::PosixFileSystem() {
  const int streams[] = {STDOUT_FILENO, STDERR_FILENO};
  for (std::size_t i = 0; i < std::size(streams); ++i) {
    struct stat status {};
    if (retry_interrupted([&] { return ::fstat(streams[i], &status); }) == 0 &&
        S_ISREG(status.st_mode))
      outputs_[i] = identity_of(status);
  }
}

bool PosixFileSystem::takes_output(const FileId& file) {
  for (const std::optional<FileId>& output : outputs_) {
    if (output == file) return true;
  }
  return false;
}

Answer PosixFileSystem::open(const std::string& path, Access access, Hold,
                             std::unique_ptr<File>& file) {
  // Looking first keeps a FIFO or a device from being opened at all: opening one can block
  // or act on the device.
  struct stat status {};
  if (retry_interrupted([&] { return ::stat(path.c_str(), &status); }) != 0)
    return opening_answer(errno, Operation::open, path);
  if (!S_ISREG(status.st_mode)) return Answer::not_a_file;

  const int fd = retry_interrupted([&] {
    return ::open(path.c_str(), flags_of(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  });
  if (fd < 0) return opening_answer(errno, Operation::open, path);
  std::unique_ptr<File> opened;
  if (const Answer owned = take_file(fd, opened); owned != Answer::done) return owned;
  const int flags = retry_interrupted([&] { return ::fcntl(fd, F_GETFL); });
  if (flags == -1 ||
      retry_interrupted([&] { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) == -1)
    return answer_of(errno, Operation::open);
  file = std::move(opened);
  return Answer::done;
}

Answer PosixFileSystem::create(const std::string& path, Access access, Hold hold,
                               std::unique_ptr<File>& file) {
  const auto make = [&](int exclusive) {
    return retry_interrupted([&] {
      return ::open(path.c_str(), flags_of(access) | O_CREAT | exclusive | O_CLOEXEC | O_NOCTTY,
                    0666);
    });
  };
  const int fd = make(O_EXCL);
  if (fd >= 0) return take_file(fd, file);
  if (errno != EEXIST) return answer_of(errno, Operation::create);
  // Another run made it meanwhile (no failure, see answer_of): open it as it is, once.
  const Answer opened = open(path, access, hold, file);
  if (opened != Answer::file_missing) return opened;
  // A link that points nowhere: its target is made, as a shell's redirection would.
  const int target = make(0);
  if (target >= 0) return take_file(target, file);
  return answer_of(errno, Operation::create);
}

}  // namespace vespalun::host::posix
