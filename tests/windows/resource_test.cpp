// The version resource and the manifest of vespalun.exe, read back from the built program as
// Windows reads them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

const wchar_t kProgram[] = L"vespalun.exe";  // the tests run in the build's directory

// Each char becomes one wchar_t with no decoding, so this is right only for ASCII text such as a
// version number.
std::wstring widened(const std::string& text) { return {text.begin(), text.end()}; }

// Reads the whole version block afresh for each test; the pointers that VerQueryValueW gives point
// into data_ and last only as long as it does.
class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(kProgram, &ignored);
    // A fatal failure here keeps the test body from running, so no query is made on an empty
    // block.
    ASSERT_NE(size, 0u) << "no version resource, error " << ::GetLastError();
    data_.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoW(kProgram, 0, size, data_.data()));
  }

  std::wstring string_value(const wchar_t* name) {
    // The eight hex digits name the string table: language 0409, US English, then code page 04B0,
    // which is 1200, Unicode.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    // A string that is absent comes back empty, so the comparison in the test fails instead of
    // reading through a null pointer.
    if (!::VerQueryValueW(data_.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
      return {};
    }
    return value;
  }

  std::vector<unsigned char> data_;
};

TEST_F(VersionResource, NamesTheProgramItsVersionAndItsLicence) {
  EXPECT_EQ(string_value(L"ProductName"), L"vespalun");
  EXPECT_EQ(string_value(L"OriginalFilename"), L"vespalun.exe");
  EXPECT_EQ(string_value(L"FileVersion"), widened(VESPALUN_VERSION));
  EXPECT_EQ(string_value(L"ProductVersion"), widened(VESPALUN_VERSION));
  EXPECT_NE(string_value(L"FileDescription").find(L"tape image"), std::wstring::npos);
  EXPECT_NE(string_value(L"LegalCopyright").find(L"MIT"), std::wstring::npos);
}

TEST_F(VersionResource, FixedPartHoldsTheSameVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::string version = VESPALUN_VERSION;  // MAJOR.MINOR
  const std::size_t dot = version.find('.');
  // The high word holds MAJOR and the low word MINOR: version 1.4 would be 0x00010004 in
  // dwFileVersionMS.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), std::stoul(version.substr(0, dot)));
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), std::stoul(version.substr(dot + 1)));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(Manifest, AsksForUtf8AndLongPathsAndNamesTheWindowsItKnows) {
  // Loaded as data only: the program's resources can be read, but none of its code runs.
  HMODULE program = ::LoadLibraryExW(kProgram, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr) << "error " << ::GetLastError();
  // Type 24 is RT_MANIFEST, and 1 is the identifier under which Windows looks for the manifest of
  // an executable.
  HRSRC found = ::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  HGLOBAL loaded = ::LoadResource(program, found);
  ASSERT_NE(loaded, nullptr);
  const char* bytes = static_cast<const char*>(::LockResource(loaded));
  // The resource has no terminating null, so its size bounds the string; the copy must be made
  // before FreeLibrary unmaps the bytes.
  const std::string manifest(bytes, ::SizeofResource(program, found));
  ::FreeLibrary(program);
  for (const char* part :
       {"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
        "level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

}  // namespace
