// The resources and the PE header of a program that links the executable's resource object, read back
// through the Windows loader and version API.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr WORD english_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033

std::filesystem::path carrier_path() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, length)).parent_path() / RESOURCE_CARRIER_NAME;
}

class Resources : public testing::Test {
 protected:
  void SetUp() override {
    // The carrier is mapped only as a data file and image resource, so none of its code runs and
    // the handle serves just the resource lookups below.
    module_ = ::LoadLibraryExW(carrier_path().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // A fatal assertion in SetUp stops the test body from running, so the tests never use a null
    // module.
    ASSERT_NE(module_, nullptr) << "cannot load " << carrier_path() << ": error " << ::GetLastError();
  }
  void TearDown() override {
    // TearDown still runs after SetUp fails, which is why the handle is checked before it is
    // freed.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  // The bytes of one resource, in the given language; empty when it is missing.
  std::string resource(LPCWSTR type, LPCWSTR name, WORD language) const {
    // The returned string copies the resource bytes, so it stays valid after the module is freed;
    // an absent resource comes back as an empty string.
    HRSRC found = ::FindResourceExW(module_, type, name, language);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module_, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    return std::string(bytes, ::SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// Packing to two bytes makes each GroupIconEntry 14 bytes (1+1+1+1+2+2+4+2); natural alignment
// would pad it to 16, and the group size check would then fail.
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD icon_id;
};
#pragma pack(pop)

TEST_F(Resources, IconGroup32512HoldsFourSizesOf32Bits) {
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512), english_us);
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  // memcpy into local structs avoids reading the resource bytes through possibly misaligned
  // pointers.
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);  // icons, not cursors
  ASSERT_EQ(header.count, 4);
  // With four entries the group must be exactly 6 + 4 * 14 = 62 bytes, so it cannot hold extra
  // trailing entries.
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupIconEntry));
  std::vector<int> sizes;
  for (int i = 0; i < header.count; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    const int width = entry.width == 0 ? 256 : entry.width;  // 0 stands for 256
    const int height = entry.height == 0 ? 256 : entry.height;
    EXPECT_EQ(width, height);
    EXPECT_EQ(entry.bit_count, 32);
    sizes.push_back(width);
    // Each member image is there, in the same language, with the size the group gives.
    EXPECT_EQ(resource(RT_ICON, MAKEINTRESOURCEW(entry.icon_id), english_us).size(), entry.bytes);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 128, 256}));
}

TEST_F(Resources, VersionBlockInUsEnglish) {
  // The raw version resource is first checked in US English; the version API below reads the same
  // data from the file.
  EXPECT_FALSE(resource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), english_us).empty());

  const std::wstring path = carrier_path().wstring();
  DWORD ignored = 0;
  // A size of zero means the file has no version information, which stops the test before
  // allocating the buffer.
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" yields the fixed-size block, and its length is checked before any field is
  // read.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word holds the major number and the low word the minor, so 0x00000001 reads as 0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  // Masking keeps only the flags that the mask marks as valid, so this expects none of them to be
  // set.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                               &length));
  // A length of exactly one Translation means there is a single language and code page pair.
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(translations[0].language, 0);  // language neutral
  EXPECT_EQ(translations[0].code_page, 1200);  // Unicode

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileDescription", L"Ravolen"},
      {L"FileVersion", L"0.1.0"},
      {L"ProductName", L"Ravolen"},
      {L"ProductVersion", L"0.1.0"},
  };
  for (const auto& [key, value] : strings) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(key)));
    // The block name joins language 0000 with code page 04b0, which is 1200 in hex, matching the
    // single translation.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    wchar_t* text = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length));
    // Building a std::wstring reads the value up to its terminator, so a value that is longer than
    // expected fails the check.
    EXPECT_EQ(std::wstring(text), value);
  }
}

TEST_F(Resources, ManifestOneAsksForCommonControlsSix) {
  const std::string manifest = resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID, english_us);
  ASSERT_FALSE(manifest.empty());
  // One dependency, and it is this assembly in any architecture and language.
  const auto first = manifest.find("<dependency>");
  ASSERT_NE(first, std::string::npos);
  // Searching again from first + 1 must find nothing, so a second dependency fails the test.
  EXPECT_EQ(manifest.find("<dependency>", first + 1), std::string::npos);
  // The attributes are matched as exact text, so any other quoting or spacing around the equals
  // sign would not be found.
  for (const char* attribute : {R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
                                R"(processorArchitecture="*")", R"(language="*")", R"(type="win32")"}) {
    EXPECT_NE(manifest.find(attribute), std::string::npos) << attribute;
  }
}

// The header is read from the raw file bytes rather than through the loader.
TEST(PeHeader, SixtyFourBitGuiProgramWithOneMebibyteStack) {
  std::ifstream file(carrier_path(), std::ios::binary);
  ASSERT_TRUE(file);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  // e_lfanew comes from the file, so the file is checked to be long enough for the 64-bit headers
  // at that offset before they are copied.
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64));
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);  // 2: no console window
  // 1048576 is 1024 * 1024 bytes.
  EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 1048576u);
}

}  // namespace
