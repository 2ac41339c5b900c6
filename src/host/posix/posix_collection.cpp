/*
 * Gives a program its arguments, facts about paths, folder listings, the bytes of a list and its
 * two output streams, through POSIX calls. Calls that can fail for a path report it in the
 * system's words, and an empty optional means success. A listing collects what the folder itself
 * tells and looks closer only at chosen names, through the same path check that a single look
 * uses. Failure of an output stream is remembered per stream, and later text for it is dropped.
 */
#include "host/posix/posix_collection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/posix/retry.h"

namespace vespalun::host::posix {
namespace {

constexpr std::size_t kListChunk = 64 * 1024;

std::string words_of(int error) { return std::strerror(error); }

// Only a regular file has its size taken; for a folder or device st_size is no count of contents.
PathFacts facts_of(const struct stat& status, bool is_link) {
  PathFacts facts;
  facts.is_link = is_link;
  if (S_ISREG(status.st_mode)) {
    facts.kind = PathFacts::file;
    facts.bytes = static_cast<std::uint64_t>(status.st_size);
  } else if (S_ISDIR(status.st_mode)) {
    facts.kind = PathFacts::folder;
  } else {
    facts.kind = PathFacts::other;
  }
  return facts;
}

PathFacts unreachable(int error) {
  PathFacts facts;
  // ENOTDIR means that a part of the path before the last is no folder, so nothing can exist
  // there. Other errors, such as EACCES, leave open whether it exists, and so carry their words.
  facts.kind = error == ENOENT || error == ENOTDIR ? PathFacts::missing : PathFacts::unreachable;
  if (facts.kind == PathFacts::unreachable) facts.problem = words_of(error);
  return facts;
}

// What name in the folder open as fd is, a link followed.
PathFacts look_at(int folder, const char* name) {
  struct stat status {};
  // The name itself is looked at first, so that a link can be told from its target; only a link
  // costs a second call.
  if (retry_interrupted([&] { return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW); }) !=
      0)
    return unreachable(errno);
  if (!S_ISLNK(status.st_mode)) return facts_of(status, false);
  if (retry_interrupted([&] { return ::fstatat(folder, name, &status, 0); }) != 0) {
    const int error = errno;
    PathFacts facts = unreachable(error);
    // The link was just seen, so a missing result is about its target. A loop of links gives ELOOP
    // instead and stays unreachable, with its words.
    if (facts.kind == PathFacts::missing) facts.kind = PathFacts::link_to_nothing;
    facts.is_link = true;
    return facts;
  }
  return facts_of(status, true);
}

}  // namespace

std::vector<std::string> PosixCollection::arguments() {
  std::vector<std::string> arguments;
  // Starts at 1 to leave out the program's own name.
  for (int i = 1; i < argc_; ++i) arguments.emplace_back(argv_[i]);
  return arguments;
}

PathFacts PosixCollection::look(const std::string& path) { return look_at(AT_FDCWD, path.c_str()); }

// Appends to entries and keeps those already found when reading breaks off, so a caller can get
// both entries and a problem. The order is the one the system gives, unsorted.
std::optional<std::string> PosixCollection::list(const std::string& folder,
                                                 bool (*take_facts)(std::string_view name),
                                                 std::vector<FolderEntry>& entries) {
  const int fd = retry_interrupted([&] {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  });
  if (fd < 0) return words_of(errno);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    // Saved first, because close may change errno. Until fdopendir succeeds the descriptor is
    // still ours to close; afterwards closedir closes it with the listing.
    const int error = errno;
    ::close(fd);
    return words_of(error);
  }
  std::optional<std::string> problem;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) problem = words_of(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry found{std::string(name), {}};
    // Some file systems give no type with the name; those entries need a look whatever take_facts
    // says.
    if (take_facts(name) || entry->d_type == DT_UNKNOWN) {
      // Looking relative to fd stays in the folder that was opened, even if its path is renamed
      // meanwhile.
      found.facts = look_at(fd, entry->d_name);
    } else {
      // Without a closer look, a regular file is told as other with no size, and a link is not
      // followed: one to a folder is other with is_link set.
      found.facts.kind = entry->d_type == DT_DIR ? PathFacts::folder : PathFacts::other;
      found.facts.is_link = entry->d_type == DT_LNK;
    }
    entries.push_back(std::move(found));
  }
  ::closedir(listing);
  return problem;
}

std::string PosixCollection::joined(const std::string& folder, const std::string& name) {
  // An empty folder adds no slash, since "/name" would mean the root: "" and "a" give "a", "/" and
  // "a" give "/a".
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

// For "a/b" this is 2; for a path ending in a slash it is the path's length, an empty name.
std::size_t PosixCollection::name_start(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::optional<std::string> PosixCollection::read_list(const std::string& path,
                                                      std::string& bytes) {
  // The path "-" reads standard input, which is left open at the end as it was not opened here.
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO : retry_interrupted([&] {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  });
  if (fd < 0) return words_of(errno);
  std::optional<std::string> problem;
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kListChunk);
    const ssize_t got = retry_interrupted([&] { return ::read(fd, bytes.data() + had, kListChunk); });
    // Trims the buffer to what was read: nothing is kept of a chunk that failed, while earlier
    // chunks stay.
    bytes.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got == 0) break;
    if (got < 0) {
      problem = words_of(errno);
      break;
    }
  }
  if (!standard_input) ::close(fd);
  return problem;
}

bool PosixCollection::is_terminal(Stream stream) {
  return ::isatty(stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void PosixCollection::write(Stream stream, std::string_view text) {
  const int fd = stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  // A write may take only part: 4 of 10 bytes leave 6 for the next round. After a failure the loop
  // is skipped for that stream alone.
  while (!text.empty() && !failed_[index_of(stream)]) {
    const ssize_t wrote =
        retry_interrupted([&] { return ::write(fd, text.data(), text.size()); });
    if (wrote <= 0) {
      failed_[index_of(stream)] = true;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

unsigned PosixCollection::processors() {
#ifdef CPU_COUNT
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on: bound to 2 of 8, it gets 2. If the call fails,
  // the number online serves, and at least 1 is returned.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace vespalun::host::posix
