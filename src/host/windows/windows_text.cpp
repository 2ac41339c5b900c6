/*
 * Converts text between UTF-8 and UTF-16 in two passes, one to measure and one to fill a string of
 * exactly that size; malformed input already ends the measuring pass, so the second result goes
 * unchecked.
 */
#include "host/windows/windows_text.h"

#include <windows.h>

namespace vespalun::host::windows {

std::optional<std::wstring> wide_of(std::string_view bytes) {
  // The Win32 call fails on a size of zero, which would turn empty text into nullopt.
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  // An explicit size leaves the terminator out of the count: bytes C3 A9 give 1.
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size,
                                           nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
  return wide;
}

std::optional<std::string> utf8_of(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size,
                                           nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, bytes.data(), length,
                        nullptr, nullptr);
  return bytes;
}

}  // namespace vespalun::host::windows
