/*
 * Answers questions about paths, folders, arguments and standard streams through Win32 calls.
 * UTF-8 paths become UTF-16 in host_form, which passes them to long_form, and names go back
 * through utf8_of. The facts about a path come from its attributes, or from an opened handle when
 * the path is a link, and both ways end in facts_of or failed. Errors travel as values: a
 * PathFacts kind, or a line of text from words_of where an empty optional means success. The only
 * state kept between calls is one failure flag per output stream.
 */
#include "host/windows/windows_collection.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "host/windows/windows_text.h"

namespace vespalun::host::windows {
namespace {

// The most characters a path can have, as a UNICODE_STRING counts them.
constexpr DWORD kLongestPath = 32767;
constexpr DWORD kListChunk = 64 * 1024;
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

// The system's own words for an error, on one line.
std::string words_of(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // argument, hence the cast and the LocalFree below. A length of 0 leads to the numbered form,
  // such as "Windows error 5".
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::optional<std::string> words;
  if (length > 0) words = utf8_of(std::wstring_view(text, length));
  if (text != nullptr) ::LocalFree(text);
  std::string line = words ? *words : "Windows error " + std::to_string(error);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", so a caller can put it inside a line of its own.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                           line.back() == '.'))
    line.pop_back();
  return line;
}

// The errors that mean nothing is there, as opposed to something that could not be reached. An
// invalid name belongs here, since nothing can bear it.
bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

// The long form of path: its full path, \\?\ before it where MAX_PATH is too short for it.
std::wstring long_form(const std::wstring& path) {
  if (path.starts_with(kLongPrefix)) return path;
  std::wstring full(kLongestPath, L'\0');
  // The prefix turns off Win32's own parsing of ".", ".." and "/", so the path has to be made
  // absolute and normal before it gets one.
  const DWORD length = ::GetFullPathNameW(path.c_str(), kLongestPath, full.data(), nullptr);
  // On success the length leaves out the final null; 0 is a failure. Either way out, the caller
  // gets the path as it was given.
  if (length == 0 || length >= kLongestPath) return path;
  full.resize(length);
  // MAX_PATH is 260, so a full path of up to 247 characters goes back in the caller's own
  // spelling, relative or not.
  if (full.size() < MAX_PATH - 12) return path;  // 12: room for an 8.3 name, as CreateFile keeps
  // A network path loses its two leading backslashes to the prefix: \\server\share\a becomes
  // \\?\UNC\server\share\a.
  if (full.starts_with(L"\\\\")) return std::wstring(kLongUncPrefix) + full.substr(2);
  return std::wstring(kLongPrefix) + full;
}

std::optional<std::wstring> host_form(const std::string& path) {
  const std::optional<std::wstring> wide = wide_of(path);
  if (!wide) return std::nullopt;
  return long_form(*wide);
}

// The size is filled in for plain files only; folders and devices keep the default of PathFacts.
PathFacts facts_of(DWORD attributes, std::uint64_t bytes, bool is_link) {
  PathFacts facts;
  facts.is_link = is_link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = PathFacts::folder;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    facts.kind = PathFacts::other;
  } else {
    facts.kind = PathFacts::file;
    facts.bytes = bytes;
  }
  return facts;
}

PathFacts failed(DWORD error) {
  PathFacts facts;
  facts.kind = is_missing(error) ? PathFacts::missing : PathFacts::unreachable;
  if (facts.kind == PathFacts::unreachable) facts.problem = words_of(error);
  return facts;
}

// What a link leads to.
PathFacts followed(const std::wstring& path) {
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT makes the system follow the link. Access 0 is
  // enough to ask for attributes, and BACKUP_SEMANTICS is required to open a folder.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    PathFacts facts = failed(error);
    // The link itself was found before this call, so a missing path here means its target is gone.
    if (facts.kind == PathFacts::missing) facts.kind = PathFacts::link_to_nothing;
    facts.is_link = true;
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileInformationByHandle(handle, &information);
  // Taken before CloseHandle, which may set the thread's last error anew.
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!known) return failed(error);
  return facts_of(information.dwFileAttributes,
                  (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
                  true);
}

PathFacts look_at(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return failed(::GetLastError());
  // GetFileAttributesExW describes the link itself, not its target, so a second look through a
  // handle is needed.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return followed(path);
  return facts_of(data.dwFileAttributes,
                  (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, false);
}

HANDLE handle_of(Stream stream) {
  return ::GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

std::vector<std::string> WindowsCollection::arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  // The array and its strings are one block, released by a single LocalFree. Index 0 is the
  // program's name, so the loop starts at 1.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    // A name that is not Unicode (a lone surrogate) names nothing that can be found.
    arguments.push_back(utf8_of(wide[i]).value_or("\xEF\xBF\xBD"));
  }
  ::LocalFree(wide);
  return arguments;
}

PathFacts WindowsCollection::look(const std::string& path) {
  const std::optional<std::wstring> wide = host_form(path);
  // ERROR_INVALID_NAME counts as missing in is_missing, so a path that cannot be converted is
  // reported as not there.
  if (!wide) return failed(ERROR_INVALID_NAME);
  return look_at(*wide);
}

std::optional<std::string> WindowsCollection::list(const std::string& folder,
                                                   bool (*take_facts)(std::string_view name),
                                                   std::vector<FolderEntry>& entries) {
  const std::optional<std::wstring> wide = wide_of(joined(folder, "*"));
  if (!wide) return words_of(ERROR_INVALID_NAME);
  const std::wstring pattern = long_form(*wide);
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, which are not used here, and the large fetch
  // asks for more entries per query.
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Only this error means an empty folder. A folder that does not exist gives
    // ERROR_PATH_NOT_FOUND and is returned as a problem.
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;  // not even "." and ".."
    return words_of(error);
  }
  std::optional<std::string> problem;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::optional<std::string> text = utf8_of(name);
    if (!text) {
      problem = "a name that is not Unicode";
      // In a do-while, continue goes to the condition, so the search still moves on. The listing
      // carries on past such a name, and the problem is returned along with the entries found.
      continue;
    }
    FolderEntry entry{*text, {}};
    const bool is_link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // Following a link costs an open, so it is done only for names the caller wants facts for.
    // Other links get the facts of their own directory record.
    if (is_link && take_facts(*text)) {
      entry.facts = followed(long_form(*wide_of(joined(folder, *text))));
    } else {
      entry.facts = facts_of(found.dwFileAttributes,
                             (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow,
                             is_link);
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  // This is the error that ended the loop, read before FindClose can replace it.
  // ERROR_NO_MORE_FILES is the normal end.
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES && !problem) problem = words_of(error);
  return problem;
}

// No separator goes after a bare drive: "C:" and "a" give "C:a", in the drive's current directory,
// where "C:\a" would be in its root.
std::string WindowsCollection::joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/' ||
      (folder.size() == 2 && folder[1] == ':'))
    return folder + name;
  return folder + '\\' + name;
}

// The colon counts as a separator too: "C:\dir\a.txt" gives 7 and "C:a.txt" gives 2. A path ending
// in a separator gives its own length, an empty name.
std::size_t WindowsCollection::name_start(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

std::string WindowsCollection::file_path(const std::string& path) {
  const std::optional<std::wstring> wide = host_form(path);
  if (!wide) return path;
  return utf8_of(*wide).value_or(path);
}

std::optional<std::string> WindowsCollection::read_list(const std::string& path,
                                                        std::string& bytes) {
  const bool standard_input = path == "-";
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (standard_input) {
    handle = ::GetStdHandle(STD_INPUT_HANDLE);
  } else if (const std::optional<std::wstring> wide = host_form(path)) {
    handle = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    return words_of(ERROR_INVALID_NAME);
  }
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return words_of(::GetLastError());
  std::optional<std::string> problem;
  for (;;) {
    const std::size_t had = bytes.size();
    // Each pass adds room for a chunk at the end and then cuts it back to what arrived, so bytes
    // already in the string stay, and so does what was read before an error.
    bytes.resize(had + kListChunk);
    DWORD got = 0;
    const bool read = ::ReadFile(handle, bytes.data() + had, kListChunk, &got, nullptr);
    const DWORD error = ::GetLastError();
    bytes.resize(had + got);
    if (!read) {
      // A pipe whose writer has closed it has simply ended.
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) problem = words_of(error);
      break;
    }
    if (got == 0) break;
  }
  // The standard input handle belongs to the process, so only a handle opened here is closed.
  if (!standard_input) ::CloseHandle(handle);
  return problem;
}

bool WindowsCollection::is_terminal(Stream stream) {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle; it fails for a file or a pipe.
  return ::GetConsoleMode(handle_of(stream), &mode) != 0;
}

void WindowsCollection::write(Stream stream, std::string_view text) {
  // A reference, so that a failure below lasts: later writes to this stream are dropped, and
  // write_failed reports it.
  bool& failed = failed_[index_of(stream)];
  const HANDLE handle = handle_of(stream);
  if (failed || text.empty()) return;
  if (is_terminal(stream)) {
    // A console takes UTF-16 whatever its code page. Text that cannot be converted is shown as a
    // single "?".
    const std::wstring wide = wide_of(text).value_or(L"?");
    std::wstring_view left = wide;
    while (!left.empty()) {
      DWORD wrote = 0;
      if (!::WriteConsoleW(handle, left.data(), static_cast<DWORD>(left.size()), &wrote,
                           nullptr) ||
          wrote == 0) {
        failed = true;
        return;
      }
      left.remove_prefix(wrote);
    }
    return;
  }
  while (!text.empty()) {
    DWORD wrote = 0;
    // A write may take only part of the text, so the rest is offered again. Success with nothing
    // written counts as failure, or the loop could run forever.
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) ||
        wrote == 0) {
      failed = true;
      return;
    }
    text.remove_prefix(wrote);
  }
}

unsigned WindowsCollection::processors() {
  // Counts across all processor groups, as one group holds at most 64. The call returns 0 on
  // failure, and the caller then gets 1.
  const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? count : 1;
}

}  // namespace vespalun::host::windows
