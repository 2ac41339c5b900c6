// How a DOS name resolves against the working directory: the full path it stands for, where
// the typed part begins (only that part is looked up ignoring case), and the length rule.
#include "conversion/file_name.h"

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/posix_drive.h"

namespace vespalun {
namespace {

struct Resolution {
  std::string name;
  std::string working_directory;
  std::uint8_t failure;    // 0 when it resolves
  std::string full_path;   // its DOS form
  std::size_t typed_from;  // the first component that came from the name
};

void PrintTo(const Resolution& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.name) << " in " << c.working_directory;
}

class ResolveDosName : public ::testing::TestWithParam<Resolution> {};

TEST_P(ResolveDosName, GivesTheFullPathOrTheFailure) {
  const Resolution& c = GetParam();
  host::DosPath resolved;
  auto files = testing::posix_drive(c.working_directory);
  ASSERT_EQ(resolve_dos_name(c.name, files, resolved), c.failure);
  if (c.failure != 0) return;
  EXPECT_EQ(dos_form(resolved), c.full_path);
  EXPECT_EQ(resolved.typed_from, c.typed_from);
}

// C:\ddd...\a.k7 in 129 characters: C: and two backslashes, a.k7, and the directory.
const std::string kPad(129 - 2 - 2 - 4, 'd');

INSTANTIATE_TEST_SUITE_P(
    Names, ResolveDosName,
    ::testing::Values(
        Resolution{"game.k7", "/home/ann", 0, "C:\\home\\ann\\game.k7", 2},
        Resolution{"C:game.k7", "/home/ann", 0, "C:\\home\\ann\\game.k7", 2},
        Resolution{"c:\\game.k7", "/home/ann", 0, "C:\\game.k7", 0},
        Resolution{"/a\\b/game.k7", "/home/ann", 0, "C:\\a\\b\\game.k7", 0},
        Resolution{"game.k7", "/", 0, "C:\\game.k7", 0},
        // Letters keep their case; only the lookup ignores it.
        Resolution{"Sub\\GAME.dsk", "/Home", 0, "C:\\Home\\Sub\\GAME.dsk", 1},
        // . and .. are resolved here; .. into the working directory makes that part typed too.
        Resolution{"./x/./game.k7", "/w", 0, "C:\\w\\x\\game.k7", 1},
        Resolution{"..\\game.k7", "/home/ann", 0, "C:\\home\\game.k7", 1},
        Resolution{"../../x/game.k7", "/home/ann", 0, "C:\\x\\game.k7", 0},
        Resolution{"x/../../game.k7", "/home/ann", 0, "C:\\home\\game.k7", 1},
        Resolution{"..\\..\\..\\game.k7", "/home/ann", 64, "", 0},
        Resolution{"\\..\\game.k7", "/home/ann", 64, "", 0},
        // Directory names of the name may be longer than 8.3; the file name may not.
        Resolution{"a-long.name/game.k7", "/", 0, "C:\\a-long.name\\game.k7", 0},
        Resolution{"abcdefgh.dsk", "/", 0, "C:\\abcdefgh.dsk", 0},
        Resolution{"abc.defg", "/", 64, "", 0},
        Resolution{"abcdefgh.k7", "/", 0, "C:\\abcdefgh.k7", 0},
        Resolution{"abcdefghi.k7", "/", 64, "", 0},
        // The working directory is taken as the host has it, whatever its names.
        Resolution{"game.k7", "/.cache/a..b/x;y", 0, "C:\\.cache\\a..b\\x;y\\game.k7", 3},
        // Without a working directory a relative name has no drive to resolve on.
        Resolution{"game.k7", "", 68, "", 0}, Resolution{"C:game.k7", "", 68, "", 0},
        Resolution{"\\tmp\\game.k7", "", 0, "C:\\tmp\\game.k7", 0},
        Resolution{"D:\\game.k7", "/", 68, "", 0},
        Resolution{"D:ga;me.k7", "/", 64, "", 0},  // the bytes first, then the drive
        // 129 characters in the DOS form, working directory included.
        Resolution{"a.k7", "/" + kPad, 0, "C:\\" + kPad + "\\a.k7", 1},
        Resolution{"a.dsk", "/" + kPad, 64, "", 0},
        Resolution{"C:\\" + kPad + "\\a.k7", "/", 0, "C:\\" + kPad + "\\a.k7", 0},
        Resolution{"x\\..\\a.k7", "/" + kPad, 0, "C:\\" + kPad + "\\a.k7", 1}));

// The bytes no DOS name may hold, in its file name, its extension or a directory of it, on
// every host: the control bytes and " + , ; < = > [ ] | * ?, and a colon anywhere but after a
// drive letter. Every other byte may stand there, high bytes included.
TEST(ResolveDosNameCharacters, RefusesTheBytesNoDosNameHolds) {
  auto files = testing::posix_drive("/w");
  const auto resolves = [&files](const std::string& name) {
    host::DosPath resolved;
    return resolve_dos_name(name, files, resolved);
  };
  // The byte in each place of a name, or at its start.
  const auto names_with = [](char c) {
    const std::string byte(1, c);
    return std::vector<std::string>{"g" + byte + "me.k7", "game.k" + byte,
                                    "d" + byte + "r\\game.k7", byte + "game.k7"};
  };
  constexpr char kRefused[] = "\"+,;<=>[]|*?\t\x01\x1f";
  for (const char c : std::string(kRefused, sizeof kRefused)) {  // the NUL too
    for (const std::string& name : names_with(c)) {
      EXPECT_EQ(resolves(name), 64) << ::testing::PrintToString(name);
    }
  }
  for (const char* name : {"ga:me.k7", "1:game.k7", "C:ga:me.k7", ":game.k7", "C:\\a:b\\g.k7"}) {
    EXPECT_EQ(resolves(name), 64) << name;
  }
  for (const char c : std::string_view("!#$%&'()-@^_`{}~ \x7f\x80\xa0\xe9\xff")) {
    for (const std::string& name : names_with(c)) {
      EXPECT_EQ(resolves(name), 0) << ::testing::PrintToString(name);
    }
  }
}

// A working directory longer than the host can give: too long for a relative name, and no
// matter to an absolute one.
TEST(ResolveDosNameOnALongDirectory, RefusesOnlyRelativeNames) {
  host::memory::MemoryFileSystem files;
  files.set_current_directory({host::CurrentDirectory::too_long, {}});
  host::DosPath resolved;
  EXPECT_EQ(resolve_dos_name("game.k7", files, resolved), 64);
  EXPECT_EQ(resolve_dos_name("..\\game.k7", files, resolved), 64);
  ASSERT_EQ(resolve_dos_name("\\tmp\\game.k7", files, resolved), 0);
  EXPECT_EQ(dos_form(resolved), "C:\\tmp\\game.k7");
}

// An absolute name is resolved without the drive's current directory: where that cannot be had
// (here, for want of memory), the name still resolves.
TEST(ResolveDosNameAbsolute, NeedsNoCurrentDirectory) {
  struct WithoutDirectory : host::memory::MemoryFileSystem {
    host::CurrentDirectory current_directory(char) override { throw std::bad_alloc(); }
  } files;
  host::DosPath resolved;
  ASSERT_EQ(resolve_dos_name("C:\\tmp\\game.k7", files, resolved), 0);
  EXPECT_EQ(dos_form(resolved), "C:\\tmp\\game.k7");
  EXPECT_THROW(resolve_dos_name("game.k7", files, resolved), std::bad_alloc);
}

}  // namespace
}  // namespace vespalun
