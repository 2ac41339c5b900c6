#include "host/windows/windows_file_system.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "host/directory_components.h"
#include "host/windows/windows_text.h"

namespace vespalun::host::windows {
namespace {

// What the caller was doing; each brings rows of its own to the error table.
enum class Operation { open, create, read, write, truncate, sync, close };

// The most characters GetFullPathNameW can give, as a UNICODE_STRING counts them.
constexpr DWORD kLongestFullPath = 32767;

// The one place where a Win32 error becomes an answer: the operation's own rows, then the
// common ones. The file that an exclusive creation finds there is no failure of the run, but
// another run's file: create reads that error where it arises.
Answer answer_of(DWORD error, Operation operation) {
  switch (operation) {
    case Operation::read:
      if (error == ERROR_HANDLE_EOF) return Answer::done;  // nothing taken: the end of the file
      break;
    case Operation::create:
      if (error == ERROR_FILE_NOT_FOUND) return Answer::path_missing;  // nothing to create in
      break;
    default:
      break;
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return Answer::file_missing;
    case ERROR_PATH_NOT_FOUND:
      return Answer::path_missing;
    case ERROR_TOO_MANY_OPEN_FILES:
      return Answer::too_many_open;
    case ERROR_ACCESS_DENIED:
      return Answer::access_refused;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Answer::no_memory;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return Answer::no_unit;
    case ERROR_WRITE_PROTECT:
      return Answer::write_protected;
    case ERROR_NOT_READY:
      return Answer::not_ready;
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA:
      return Answer::unknown_medium;
    case ERROR_WRITE_FAULT:
      return Answer::write_fault;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return Answer::device_failure;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Answer::sharing_violation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return operation == Operation::create ? Answer::no_entry_room : Answer::disk_full;
    case ERROR_CANNOT_MAKE:
      return Answer::no_entry_room;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return Answer::bad_name;
    default:
      return Answer::other;
  }
}

Answer last_answer(Operation operation) { return answer_of(::GetLastError(), operation); }

DWORD access_of(Access access) {
  switch (access) {
    case Access::read_write:
      return GENERIC_READ | GENERIC_WRITE;
    case Access::write_only:
      return GENERIC_WRITE;
    case Access::read_only:
      break;
  }
  return GENERIC_READ;
}

// Others may read a tape image while it is converted; nobody may touch a disk image.
DWORD share_of(Hold hold) { return hold == Hold::shared ? FILE_SHARE_READ : 0; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// COM and LPT take a digit one to nine, or a superscript one to three (UTF-8 C2 B9, B2, B3).
bool is_port_number(std::string_view number) {
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, COM¹-COM³, LPT¹-LPT³, with any extension, in any
// directory.
bool names_a_device(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  base = base.substr(0, base.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return (base.starts_with("COM") || base.starts_with("LPT")) &&
         is_port_number(std::string_view(base).substr(3));
}

std::optional<FileId> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return std::nullopt;
  return FileId{information.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                    information.nFileIndexLow};
}

// Takes a handle just opened as the run's File; one that is not a disk file is let go at once.
Answer take_file(HANDLE handle, std::unique_ptr<File>& file) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return Answer::not_a_file;
  }
  try {
    file = std::make_unique<WindowsFile>(handle);
  } catch (...) {
    ::CloseHandle(handle);
    throw;
  }
  return Answer::done;
}

}  // namespace

WindowsFile::~WindowsFile() {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

Answer WindowsFile::read(std::uint8_t* destination, std::size_t count, std::size_t& taken) {
  taken = 0;
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  if (!::ReadFile(handle_, destination, asked, &got, nullptr)) return last_answer(Operation::read);
  taken = got;
  return Answer::done;
}

Answer WindowsFile::write(const std::uint8_t* source, std::size_t count, std::size_t& taken) {
  taken = 0;
  DWORD put = 0;
  if (!::WriteFile(handle_, source, static_cast<DWORD>(count), &put, nullptr))
    return last_answer(Operation::write);
  taken = put;
  return Answer::done;
}

Answer WindowsFile::truncate_to_zero() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_))
    return last_answer(Operation::truncate);
  return Answer::done;
}

Answer WindowsFile::length(std::uint64_t& bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_, &size)) return last_answer(Operation::read);
  bytes = static_cast<std::uint64_t>(size.QuadPart);
  return Answer::done;
}

Answer WindowsFile::sync() {
  if (::FlushFileBuffers(handle_)) return Answer::done;
  return last_answer(Operation::sync);
}

Answer WindowsFile::close() {
  const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  if (handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle)) return Answer::done;
  return last_answer(Operation::close);
}

Answer WindowsFile::identity(FileId& id) {
  const std::optional<FileId> found = identity_of(handle_);
  // A handle open on a disk file that cannot say which file it is: the device failed.
  if (!found) return Answer::io_error;
  id = *found;
  return Answer::done;
}

char WindowsFileSystem::current_drive() {
  // As long a working directory as the long-path manifest allows: a shorter buffer gets nothing.
  wchar_t directory[kLongestFullPath] = {};
  const DWORD length = ::GetCurrentDirectoryW(kLongestFullPath, directory);
  if (length >= 2 && length < kLongestFullPath && directory[1] == L':' && directory[0] < 0x80 &&
      is_letter(static_cast<char>(directory[0]))) {
    const char letter = static_cast<char>(directory[0]);
    return letter >= 'a' ? static_cast<char>(letter - 'a' + 'A') : letter;
  }
  return '?';  // a \\server\share working directory: no drive
}

bool WindowsFileSystem::drive_exists(char drive) {
  if (drive < 'A' || drive > 'Z') return false;
  return (::GetLogicalDrives() >> (drive - 'A')) & 1;
}

CurrentDirectory WindowsFileSystem::current_directory(char drive) {
  // DOS kept a current directory for each drive; "X:" names it. The buffer is the most that a
  // UNICODE_STRING holds: one more and the lookup of the drive's directory gives nothing.
  const wchar_t name[] = {static_cast<wchar_t>(drive), L':', 0};
  wchar_t full[kLongestFullPath];
  const DWORD length = ::GetFullPathNameW(name, kLongestFullPath, full, nullptr);
  if (length < 3 || length >= kLongestFullPath || full[1] != L':' || full[2] != L'\\') return {};
  const std::optional<std::string> text = utf8_of(std::wstring_view(full + 3, length - 3));
  if (!text) return {};
  return {CurrentDirectory::known, directory_components(*text, '\\')};
}

std::string WindowsFileSystem::host_path(const DosPath& path) {
  std::string joined{path.drive, ':'};
  for (const std::string& component : path.components) {
    joined += '\\';
    joined += component;
  }
  if (path.components.empty()) joined += '\\';
  return joined;
}

std::optional<FileId> WindowsFileSystem::identify(const std::string& path) {
  if (names_a_device(path)) return std::nullopt;
  const std::optional<std::wstring> wide = wide_of(path);
  if (!wide) return std::nullopt;
  // No access and every share mode: only to learn which file it is.
  const HANDLE handle =
      ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileId> id = identity_of(handle);
  ::CloseHandle(handle);
  return id;
}

WindowsFileSystem::WindowsFileSystem() {
  const DWORD streams[] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < std::size(streams); ++i) {
    const HANDLE handle = ::GetStdHandle(streams[i]);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        ::GetFileType(handle) == FILE_TYPE_DISK)
      outputs_[i] = identity_of(handle);
  }
}

bool WindowsFileSystem::takes_output(const FileId& file) {
  for (const std::optional<FileId>& output : outputs_) {
    if (output == file) return true;
  }
  return false;
}

Answer WindowsFileSystem::open(const std::string& path, Access access, Hold hold,
                               std::unique_ptr<File>& file) {
  if (names_a_device(path)) return Answer::not_a_file;
  const std::optional<std::wstring> wide = wide_of(path);
  if (!wide) return Answer::bad_name;
  const HANDLE handle = ::CreateFileW(wide->c_str(), access_of(access), share_of(hold), nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_answer(Operation::open);
  return take_file(handle, file);
}

Answer WindowsFileSystem::create(const std::string& path, Access access, Hold hold,
                                 std::unique_ptr<File>& file) {
  if (names_a_device(path)) return Answer::not_a_file;
  const std::optional<std::wstring> wide = wide_of(path);
  if (!wide) return Answer::bad_name;
  const HANDLE handle = ::CreateFileW(wide->c_str(), access_of(access), share_of(hold), nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return take_file(handle, file);
  const DWORD error = ::GetLastError();
  // Another run made it meanwhile (no failure, see answer_of): open it as it is, once.
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
    return open(path, access, hold, file);
  return answer_of(error, Operation::create);
}

}  // namespace vespalun::host::windows
