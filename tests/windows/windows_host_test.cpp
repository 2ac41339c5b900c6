// The Windows host against the files Wine gives it: each Win32 error that Wine can produce, as
// the answer that the failure tables read, and the identities, drives and names of the host.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/file_name.h"
#include "host/windows/windows_file_system.h"
#include "host/windows/windows_text.h"

namespace vespalun::host::windows {
namespace {

// A fresh directory under the temporary one, as a UTF-8 path.
class ScratchDirectory {
 public:
  // GetTempPathW gives a path that ends in a backslash, so the name is appended directly. The
  // process id keeps apart runs that go on at once, and the tick count the directories that one
  // run makes at different times.
  ScratchDirectory() {
    wchar_t base[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, base);
    path_ = *utf8_of(base) + "vespalun-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(::GetTickCount64());
    ::CreateDirectoryW(wide_of(path_)->c_str(), nullptr);
  }
  // Empties the directory, then removes it. Locals are destroyed in reverse order, so a test
  // declares its ScratchDirectory before its File pointers: they are gone before the deletions
  // here begin.
  ~ScratchDirectory() {
    const std::wstring pattern = *wide_of(path_ + "\\*");
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        // The search lists the directory itself and its parent too. The continue goes to the
        // loop's condition, so FindNextFileW still moves on to the next entry.
        if (name == L"." || name == L"..") continue;
        const std::wstring full = *wide_of(path_) + L"\\" + name;
        // RemoveDirectoryW takes an empty directory only, and nothing here goes down a level: a
        // test that nests directories must remove the inner ones itself.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          ::RemoveDirectoryW(full.c_str());
        } else {
          ::DeleteFileW(full.c_str());
        }
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(wide_of(path_)->c_str());
  }
  // Only joins the path and creates nothing. An empty name gives the directory with a backslash at
  // its end, ready for a further level.
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

constexpr Access kReadWrite = Access::read_write;

TEST(WindowsFiles, AnswersOfOpeningAndCreating) {
  ScratchDirectory dir;
  WindowsFileSystem files;
  std::unique_ptr<File> file;
  EXPECT_EQ(files.open(dir.file("missing.k7"), kReadWrite, Hold::shared, file), Answer::file_missing);
  // Here the directory before the last name is missing, not just the file, and the answer must
  // tell the two apart. A creation answers the same, so it makes no directories on the way.
  EXPECT_EQ(files.open(dir.file("nodir\\game.k7"), kReadWrite, Hold::shared, file),
            Answer::path_missing);
  EXPECT_EQ(files.create(dir.file("nodir\\game.k7"), kReadWrite, Hold::shared, file),
            Answer::path_missing);
  EXPECT_EQ(files.open(dir.file("a<b.k7"), kReadWrite, Hold::shared, file), Answer::bad_name);
  // The byte E9 would begin a three-byte UTF-8 character, but the letter m after it cannot
  // continue one.
  EXPECT_EQ(files.open(dir.file("ga\xE9me.k7"), kReadWrite, Hold::shared, file), Answer::bad_name)
      << "bytes that are not UTF-8";
  // Windows reserves COM and LPT with the superscript digits one to three too.
  for (const char* device : {"NUL.k7", "con.dsk", "COM1.k7", "lpt9", "COM\xC2\xB9.k7",
                             "lpt\xC2\xB3.dsk", "Com\xC2\xB2"}) {
    // Neither the case of the letters nor an extension makes a device name an ordinary one, and
    // the directory before it does not help either.
    EXPECT_EQ(files.open(dir.file(device), kReadWrite, Hold::shared, file), Answer::not_a_file)
        << device;
    EXPECT_EQ(files.create(dir.file(device), kReadWrite, Hold::shared, file), Answer::not_a_file)
        << device;
  }
  ASSERT_TRUE(::CreateDirectoryW(wide_of(dir.file("sub.k7"))->c_str(), nullptr));
  const Answer directory = files.open(dir.file("sub.k7"), kReadWrite, Hold::shared, file);
  // Either answer will do for a directory opened as a file; what matters is that it is neither
  // opened nor called missing.
  EXPECT_TRUE(directory == Answer::access_refused || directory == Answer::not_a_file);
  // Every call above was given this same pointer, so none of them left a file in it.
  EXPECT_EQ(file, nullptr);
}

TEST(WindowsFiles, ACreationThatMeetsAnExistingFileOpensIt) {
  ScratchDirectory dir;
  WindowsFileSystem files;
  std::unique_ptr<File> first;
  ASSERT_EQ(files.create(dir.file("game.dsk"), Access::write_only, Hold::shared, first),
            Answer::done);
  std::size_t taken = 0;
  ASSERT_EQ(first->write(reinterpret_cast<const std::uint8_t*>("abc"), 3, taken), Answer::done);
  EXPECT_EQ(taken, 3u);
  ASSERT_EQ(first->close(), Answer::done);
  std::unique_ptr<File> again;
  // The same call that made the file now meets it with three bytes inside. The length read next
  // would be 0 if the creation had emptied it; only truncate_to_zero does that.
  ASSERT_EQ(files.create(dir.file("game.dsk"), kReadWrite, Hold::shared, again), Answer::done);
  std::uint64_t length = 0;
  ASSERT_EQ(again->length(length), Answer::done);
  EXPECT_EQ(length, 3u) << "opened as it was, not made anew";
  ASSERT_EQ(again->truncate_to_zero(), Answer::done);
  ASSERT_EQ(again->length(length), Answer::done);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(again->sync(), Answer::done);
  EXPECT_EQ(again->close(), Answer::done);
}

// A disk image is held for one run alone: any other opening of it is a sharing violation.
TEST(WindowsFiles, AHeldFileIsASharingViolation) {
  ScratchDirectory dir;
  WindowsFileSystem files;
  std::unique_ptr<File> image;
  ASSERT_EQ(files.create(dir.file("game.dsk"), Access::write_only, Hold::exclusive, image),
            Answer::done);
  EXPECT_EQ(image->hold(Hold::exclusive), Answer::done) << "its opening holds it";
  std::unique_ptr<File> other;
  EXPECT_EQ(files.open(dir.file("game.dsk"), Access::write_only, Hold::exclusive, other),
            Answer::sharing_violation);
  // Asking for less does not help: even a shared opening for reading is refused while the image is
  // held.
  EXPECT_EQ(files.open(dir.file("game.dsk"), Access::read_only, Hold::shared, other),
            Answer::sharing_violation);
  EXPECT_TRUE(files.identify(dir.file("game.dsk")).has_value()) << "identities need no access";
}

// Standard error going into a file is its output; a handle value that named nothing when the
// file system was made is none, even once the run's own file has taken that value.
TEST(WindowsFiles, OutputIsTheFileStandardErrorHadAtTheStart) {
  ScratchDirectory dir;
  // Kept so that the stream can be put back before the test reports its result.
  const HANDLE error_stream = ::GetStdHandle(STD_ERROR_HANDLE);
  // Both kinds of sharing are allowed, so that this handle, still open, does not stand in the way
  // of others that open the file.
  const auto make = [&](const std::string& name) {
    return ::CreateFileW(wide_of(dir.file(name))->c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE output = make("output.txt");
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  ::SetStdHandle(STD_ERROR_HANDLE, output);
  {
    // Made only after the stream was changed, since the file system goes by what standard error
    // was when it was made.
    WindowsFileSystem files;
    const std::optional<FileId> identity = files.identify(dir.file("output.txt"));
    ASSERT_TRUE(identity.has_value());
    EXPECT_TRUE(files.takes_output(*identity));
  }
  ::CloseHandle(output);
  // The value closed now, as a stream the run was started without.
  WindowsFileSystem files;
  // The order matters: the old handle is closed, then the file system is made, and only then is
  // the tape opened, which may be given the freed handle value.
  std::unique_ptr<File> tape;
  ASSERT_EQ(files.create(dir.file("game.k7"), kReadWrite, Hold::shared, tape), Answer::done);
  // A closed value names no disk file, so this is true only if a file opened since then has taken
  // it.
  const bool value_taken = ::GetFileType(output) == FILE_TYPE_DISK;
  FileId identity;
  ASSERT_EQ(tape->identity(identity), Answer::done);
  const bool takes = files.takes_output(identity);
  tape.reset();
  ::SetStdHandle(STD_ERROR_HANDLE, error_stream);
  // Without the reuse, the case in question never arose, and a pass would prove nothing.
  if (!value_taken) GTEST_SKIP() << "the tape image took another handle value";
  EXPECT_FALSE(takes);
}

TEST(WindowsFiles, TwoNamesOfOneFileHaveOneIdentity) {
  ScratchDirectory dir;
  WindowsFileSystem files;
  std::unique_ptr<File> tape;
  ASSERT_EQ(files.create(dir.file("game.k7"), kReadWrite, Hold::shared, tape), Answer::done);
  // A hard link is a second directory entry for the same file, so the two names share no text but
  // must give one identity.
  ASSERT_TRUE(::CreateHardLinkW(wide_of(dir.file("game.dsk"))->c_str(),
                                wide_of(dir.file("game.k7"))->c_str(), nullptr));
  FileId identity;
  ASSERT_EQ(tape->identity(identity), Answer::done);
  EXPECT_EQ(files.identify(dir.file("game.dsk")), identity);
  EXPECT_NE(files.identify(dir.file("game.dsk")), std::nullopt);
  EXPECT_EQ(files.identify(dir.file("other.dsk")), std::nullopt);
}

TEST(WindowsNames, DrivesAndTheirCurrentDirectories) {
  WindowsFileSystem files;
  const char drive = files.current_drive();
  ASSERT_GE(drive, 'A');
  ASSERT_LE(drive, 'Z');
  EXPECT_TRUE(files.drive_exists(drive));
  // This needs a machine with no drive Q, as does the resolving of Q:game.k7 below.
  EXPECT_FALSE(files.drive_exists('Q'));
  const auto directory = files.current_directory(drive);
  ASSERT_EQ(directory.kind, CurrentDirectory::known);
  wchar_t working[MAX_PATH + 1];
  ::GetCurrentDirectoryW(MAX_PATH + 1, working);
  const DosPath path{drive, directory.components, directory.components.size()};
  const std::string working_text = *utf8_of(working);
  EXPECT_EQ(files.host_path(path), working_text);

  DosPath resolved;
  EXPECT_EQ(resolve_dos_name("Q:game.k7", files, resolved), 68) << "a drive that does not exist";
  for (const char* share : {"\\\\srv\\shr\\game.k7", "//srv/shr/game.k7", "\\/srv/game.k7"})
    EXPECT_EQ(resolve_dos_name(share, files, resolved), 68) << share << ": a drive with no letter";
  // This name has two faults, a share and a plus sign; 64 rather than 68 shows which one is found
  // first.
  EXPECT_EQ(resolve_dos_name("\\\\srv\\a+b.k7", files, resolved), 64) << "the name is checked first";
  // With drive C this is C:\g.k7, which must come back unchanged after being resolved, though no
  // such file is made here.
  const std::string absolute = std::string(1, drive) + ":\\g.k7";
  ASSERT_EQ(resolve_dos_name(absolute, files, resolved), 0);
  EXPECT_EQ(files.host_path(resolved), absolute);
}

// A working directory longer than MAX_PATH, as the long-path manifest allows, is still on its
// drive.
TEST(WindowsNames, ALongWorkingDirectoryKeepsItsDrive) {
  ScratchDirectory dir;
  WindowsFileSystem files;
  std::vector<std::string> levels;
  std::string deep = dir.file("");
  // Each turn adds 102 characters: a hundred letters, one digit and a backslash. MAX_PATH is 260,
  // so from a start of 50 the lengths are 152, 254 and 356, and the loop ends after three levels.
  while (deep.size() <= MAX_PATH + 40) {
    deep += std::string(100, 'd') + std::to_string(levels.size());
    ASSERT_TRUE(::CreateDirectoryW(wide_of(deep)->c_str(), nullptr)) << deep.size();
    // Stored before the backslash is added, and from the outermost level to the innermost.
    levels.push_back(deep);
    deep += "\\";
  }
  wchar_t working[MAX_PATH + 1];
  ::GetCurrentDirectoryW(MAX_PATH + 1, working);
  // The drive is read while the process stands in the deepest level. The old directory is put back
  // before the removals, since Windows does not remove a directory that is a process's current
  // one.
  ASSERT_TRUE(::SetCurrentDirectoryW(wide_of(levels.back())->c_str()));
  const char long_drive = files.current_drive();
  ::SetCurrentDirectoryW(working);
  // Innermost first, as each level is empty only once the one inside it is gone.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level)
    ::RemoveDirectoryW(wide_of(*level)->c_str());
  EXPECT_EQ(long_drive, deep[0]);
}

}  // namespace
}  // namespace vespalun::host::windows
