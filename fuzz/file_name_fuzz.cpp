// resolve_dos_name: no crash, and what it accepts keeps the rules of a DOS name. The input is a
// working directory, a NUL, then the typed name; without a NUL all of it is the name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "conversion/file_name.h"
#include "support/posix_drive.h"

namespace {

using ResolvedName = vespalun::host::DosPath;

std::uint8_t resolve(std::string_view name, const std::string& directory, ResolvedName& resolved) {
  auto files = vespalun::testing::posix_drive(directory);
  return vespalun::resolve_dos_name(name, files, resolved);
}

constexpr std::string_view kForbidden = "\"+,;<=>[]|*?";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

[[noreturn]] void fail(const char* what, std::string_view name) {
  std::fprintf(stderr, "resolve_dos_name(\"%.*s\"): %s\n", static_cast<int>(name.size()),
               name.data(), what);
  std::abort();
}

bool has_forbidden_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos;
  });
}

// A forbidden byte, or a colon anywhere but right after a drive letter.
bool has_bad_byte(std::string_view name) {
  const std::size_t colon = name.find(':', name.size() >= 2 && name[1] == ':' ? 2 : 0);
  return has_forbidden_byte(name) || colon != std::string_view::npos ||
         (name.size() >= 2 && name[1] == ':' && !is_letter(name[0]));
}

// A component that the name rules take as it is.
bool is_plain_component(std::string_view component) {
  return !component.empty() && component.front() != '.' && !has_forbidden_byte(component) &&
         std::count(component.begin(), component.end(), '.') <= 1 &&
         component.find_first_of(":\\/") == std::string_view::npos;
}

void check_accepted(const ResolvedName& resolved, std::string_view name) {
  if (resolved.components.empty()) fail("no component", name);
  if (resolved.typed_from >= resolved.components.size()) fail("the file name is not typed", name);
  for (std::size_t i = resolved.typed_from; i < resolved.components.size(); ++i) {
    if (!is_plain_component(resolved.components[i])) fail("a typed component breaks a rule", name);
  }
  const std::string_view file = resolved.components.back();
  const std::size_t dot = file.find('.');
  const std::size_t base = std::min(dot, file.size());
  const std::size_t extension = dot == std::string_view::npos ? 0 : file.size() - dot - 1;
  if (base > 8 || extension > 3) fail("the file name is longer than 8.3", name);
  if (vespalun::dos_form(resolved).size() > vespalun::kLongestFullPath) fail("too long", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string working_directory =
      nul == std::string_view::npos ? "/work/tapes" : "/" + std::string(input.substr(0, nul));
  const std::string_view name = nul == std::string_view::npos ? input : input.substr(nul + 1);

  ResolvedName resolved;
  const std::uint8_t number = resolve(name, working_directory, resolved);
  if (number != 0 && number != 64 && number != 68) fail("an error number of no name rule", name);
  if (has_bad_byte(name) && number != 64) fail("a forbidden byte is taken", name);
  const bool drive = name.size() >= 2 && name[1] == ':';
  if (drive && !has_bad_byte(name) && name[0] != 'C' && name[0] != 'c' && number != 68)
    fail("a drive other than C: is available", name);

  // An absolute name does not depend on the working directory.
  const std::string_view path = drive ? name.substr(2) : name;
  if (!path.empty() && (path.front() == '\\' || path.front() == '/')) {
    ResolvedName again;
    if (resolve(name, "/", again) != number ||
        (number == 0 && again.components != resolved.components))
      fail("an absolute name depends on the working directory", name);
  }
  if (number != 0) return 0;
  check_accepted(resolved, name);

  // The full path, typed as it is written, names the same file from anywhere.
  if (std::all_of(resolved.components.begin(), resolved.components.end(),
                  [](const std::string& c) { return is_plain_component(c); })) {
    ResolvedName again;
    if (resolve(vespalun::dos_form(resolved), "/elsewhere", again) != 0 ||
        again.components != resolved.components)
      fail("its full path does not name it again", name);
  }
  return 0;
}
