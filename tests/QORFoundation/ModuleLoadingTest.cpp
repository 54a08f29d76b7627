/*
 * Checks the loading functions under their two modes. With true as second argument a library is
 * only read as an ELF file: its resources are available, but none of its code runs. With false the
 * system loader maps it, its constructors run and its exports can be looked up. Resources are
 * sections named ".qorres.TYPE.NAME", many of them built in memory here and written to a temporary
 * folder. The remaining tests deal with the path of a module and the folder derived from it.
 */
#include "ModuleLoading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ElfBuilder.h"
#include "LogCapture.h"
#include "Paths.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;
using Test::ElfFile;
using Test::LogCapture;
using Test::TempFolder;

// Linux keeps a link to the running program at this path, which gives the tests an answer that
// doesn't come from the code they check.
std::string ExecutablePath() { return fs::read_symlink("/proc/self/exe").string(); }

// Each test gets a new folder and a new log capture, so a check for an empty log covers that test
// alone.
class ModuleLoading : public ::testing::Test {
 protected:
  std::string WriteElf(const std::string& name, const ElfFile& elf) {
    return temp.WriteFile(name, elf.bytes);
  }
  TempFolder temp;
  LogCapture log;
};

// ---- Resource-only loads ----

TEST_F(ModuleLoading, AResourceOnlyLoadReadsTheSectionWithoutRunningAnyCode) {
  // The library's constructor leaves a file at this path, passed through the environment variable
  // below. Whether the file exists shows whether any of the library's code ran.
  const std::string marker = temp / "constructor-ran";
  ::setenv("QOR_TEST_MARKER_FILE", marker.c_str(), 1);
  OSModuleHandle module = OSLoadLibrary(QOR_TEST_PLUGIN_QOR_TEST_MARKER, true);
  ASSERT_NE(module, nullptr);
  std::vector<UInt8> bytes;
  EXPECT_TRUE(OSLoadResourceData(module, "QORPLUGINUIDS", "txt", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Marker:com.qor.test.marker\r\n");
  // A library that was merely read has no code to call, so the lookup answers null.
  EXPECT_EQ(OSGetProcAddress(module, "QorTestMarkerConstructorRan"), nullptr);
  OSFreeLibrary(module);
  EXPECT_FALSE(fs::exists(marker));

  // Loaded for execution, the same library runs its constructor: the check above can fail.
  module = OSLoadLibrary(QOR_TEST_PLUGIN_QOR_TEST_MARKER, false);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(fs::exists(marker));
  // Its resources are read from its file all the same.
  bytes.clear();
  EXPECT_TRUE(OSLoadResourceData(module, "qorpluginuids", "TXT", bytes));
  // "Marker:" has 7 characters, the identifier 19 and the line end 2, which makes 28.
  EXPECT_EQ(bytes.size(), 28u);
  OSFreeLibrary(module);
  ::unsetenv("QOR_TEST_MARKER_FILE");
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(ModuleLoading, TypesAndNamesCompareWithoutCaseAndBytesAreExact) {
  // The explicit length takes in the NUL in the middle, where the string would otherwise end after
  // 5 bytes. The 14th byte is the literal's own closing NUL, so the section ends with one too.
  const std::string text("A:b\r\n\0binary\xFF", 14);
  // ".data" is no resource and has to be skipped. The others mix upper and lower case in type and
  // name, and so do the lookups below.
  const std::string path = WriteElf("x.dll", ::QOR::Test::BuildElf({{".data", "d"},
                                                             {".qorres.TXT.QORPLUGINUIDS", text},
                                                             {".qorres.Bin.Logo", "LOGO"},
                                                             {".qorres.TXT.EMPTY", ""}}));
  OSModuleHandle module = OSLoadLibrary(path.c_str(), true);
  ASSERT_NE(module, nullptr);
  std::vector<UInt8> bytes;
  ASSERT_TRUE(OSLoadResourceData(module, "QorPluginUids", "Txt", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  ASSERT_TRUE(OSLoadResourceData(module, "LOGO", "bin", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "LOGO");
  // A resource of 0 bytes is found and leaves the output as it was.
  EXPECT_TRUE(OSLoadResourceData(module, "EMPTY", "txt", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "LOGO");
  EXPECT_FALSE(OSLoadResourceData(module, "MISSING", "txt", bytes));
  // The name exists, but under the type "Bin"; both parts have to match.
  EXPECT_FALSE(OSLoadResourceData(module, "LOGO", "txt", bytes));
  EXPECT_FALSE(OSLoadResourceData(nullptr, "LOGO", "bin", bytes));
  // Checked before the next call, because a missing resource and a null module stay silent, while
  // a name outside ASCII fails an assertion and is logged.
  EXPECT_TRUE(log.Entries().empty());
  EXPECT_FALSE(OSLoadResourceData(module, "\xC3\xA9", "txt", bytes));
  EXPECT_EQ(log.Count("ASSERT FAILED: QOR::utf8is_ascii(inResourceName.c_str()) && "
                      "QOR::utf8is_ascii(inResourceType.c_str())"),
            1u);
  OSFreeLibrary(module);
}

TEST_F(ModuleLoading, ResourcesAreCappedAtOneMebibyte) {
  // 1 << 20 is 1,048,576 bytes, the largest size that is still accepted; the second resource has
  // one byte more.
  const std::string path = WriteElf("big.dll", ::QOR::Test::BuildElf({{".qorres.TXT.FULL", std::string(1u << 20, 'a')},
                                                               {".qorres.TXT.OVER", std::string((1u << 20) + 1, 'b')}}));
  OSModuleHandle module = OSLoadLibrary(path.c_str(), true);
  ASSERT_NE(module, nullptr);
  std::vector<UInt8> bytes;
  EXPECT_TRUE(OSLoadResourceData(module, "FULL", "TXT", bytes));
  EXPECT_EQ(bytes.size(), 1u << 20);
  EXPECT_FALSE(OSLoadResourceData(module, "OVER", "TXT", bytes));
  // The refused resource leaves the output at the size that the previous call gave it.
  EXPECT_EQ(bytes.size(), 1u << 20);
  EXPECT_EQ(log.Count("Resource larger than 1 MiB ignored in: "), 1u);
  OSFreeLibrary(module);
}

TEST_F(ModuleLoading, AnyOtherFileIsNoLibraryQuietly) {
  // The damaging cases below each work on a copy of this file, so one case's damage doesn't carry
  // over to the next.
  const ElfFile good = ::QOR::Test::BuildElfWithUIDs("One:com.x.a");
  const size_t resource = 2;  // section 2 is the identifier resource
  // The numbers are positions in a 64-bit ELF file: byte 4 holds the class, 5 the byte order, 18
  // the machine, 40 the place of the section table, 58 the size of a section header and 62 the
  // index of the name table. Within a section header, 0 is the name, 24 the offset and 32 the
  // size. The huge size is chosen so that adding an offset of 16 or more wraps round to a small
  // number, which a plain check of the sum would accept.
  std::vector<std::pair<std::string, std::function<std::string()>>> cases = {
      {"empty file", [] { return std::string(); }},
      {"MZ", [] { return std::string("MZ\x90\x00\x03\x00\x00\x00", 8); }},
      {"truncated header", [&] { return good.bytes.substr(0, 40); }},
      {"truncated section table", [&] { return good.bytes.substr(0, good.bytes.size() - 10); }},
      {"32-bit", [&] { ElfFile e = good; e.bytes[4] = 1; return e.bytes; }},
      {"big-endian", [&] { ElfFile e = good; e.bytes[5] = 2; return e.bytes; }},
      {"other machine", [&] { ElfFile e = good; e.Put16(18, 3); return e.bytes; }},
      {"section past the end",
       [&] { ElfFile e = good; e.Put64(e.SectionField(resource, 24), e.bytes.size() + 16); return e.bytes; }},
      {"huge section size",
       [&] { ElfFile e = good; e.Put64(e.SectionField(resource, 32), 0xFFFFFFFFFFFFFFF0ull); return e.bytes; }},
      {"section table past the end", [&] { ElfFile e = good; e.Put64(40, 1ull << 40); return e.bytes; }},
      {"names index out of range", [&] { ElfFile e = good; e.Put16(62, 40); return e.bytes; }},
      {"name outside the name table",
       [&] { ElfFile e = good; e.Put32(e.SectionField(resource, 0), 100000); return e.bytes; }},
      {"wrong section header size", [&] { ElfFile e = good; e.Put16(58, 40); return e.bytes; }},
  };
  for (const auto& c : cases) {
    // The contents are built here, one case at a time, and replace the previous file of the same
    // name.
    const std::string path = temp.WriteFile("bad.dll", c.second());
    EXPECT_EQ(OSLoadLibrary(path.c_str(), true), nullptr) << c.first;
  }
  // A missing file, a folder and an empty path are refused just as quietly as the damaged files.
  EXPECT_EQ(OSLoadLibrary((temp / "missing.dll").c_str(), true), nullptr);
  EXPECT_EQ(OSLoadLibrary(temp.MakeFolder("folder.dll").c_str(), true), nullptr);
  EXPECT_EQ(OSLoadLibrary("", true), nullptr);
  EXPECT_TRUE(log.Entries().empty());

  // The unharmed file loads: the cases above fail for their own reason only.
  OSModuleHandle module = OSLoadLibrary(WriteElf("good.dll", good).c_str(), true);
  ASSERT_NE(module, nullptr);
  OSFreeLibrary(module);
}

// ---- Loads for execution ----

TEST_F(ModuleLoading, ExportsAreFoundAndHiddenSymbolsAreNot) {
  OSModuleHandle module = OSLoadLibrary(QOR_TEST_PLUGIN_QOR_TEST_EXPORTS, false);
  ASSERT_NE(module, nullptr);
  using Add = int (*)(int, int);
  Add add = reinterpret_cast<Add>(OSGetProcAddress(module, "QorTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(OSGetProcAddress(module, "QorTestHidden"), nullptr);
  EXPECT_EQ(OSGetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(OSGetProcAddress(nullptr, "QorTestAdd"), nullptr);
  // The path comes back as it was passed to OSLoadLibrary.
  EXPECT_EQ(std::string(OSGetModuleFilePath(module).c_str()), QOR_TEST_PLUGIN_QOR_TEST_EXPORTS);
  OSFreeLibrary(module);
}

TEST_F(ModuleLoading, AFailedLoadKeepsTheLoadersText) {
  EXPECT_EQ(OSLoadLibrary((temp / "missing.dll").c_str(), false), nullptr);
  // The loader's message names the file it couldn't open. It is kept for the caller to fetch and
  // not logged, as the last line of this test checks.
  EXPECT_NE(std::string(OSGetLastLoadError().c_str()).find("missing.dll"), std::string::npos);
  const std::string notElf = temp.WriteFile("text.dll", "not a library");
  EXPECT_EQ(OSLoadLibrary(notElf.c_str(), false), nullptr);
  EXPECT_FALSE(OSGetLastLoadError().empty());
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(ModuleLoading, ABareNameIsLoadedFromTheCurrentFolderOnly) {
  // "libc.so.6" is on the loader's search path; as a bare name it must not be taken from there.
  EXPECT_EQ(OSLoadLibrary("libc.so.6", false), nullptr);
}

// ---- Module paths ----

TEST_F(ModuleLoading, TheMainModuleIsTheExecutable) {
  OSModuleHandle main = OSGetMainModuleHandle();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main, OSGetMainModuleHandle());
  EXPECT_EQ(std::string(OSGetModuleFilePath(main).c_str()), ExecutablePath());
  // The folder keeps its closing slash, so a file name can be appended directly: "/a/b/app" gives
  // "/a/b/".
  const std::string folder = ExecutablePath().substr(0, ExecutablePath().find_last_of('/') + 1);
  for (const SInt32 kind : {1, 2}) {
    // Starts with a text so that an output left untouched can't pass for a correct answer.
    UTF8String out("junk");
    OSGetModuleFolder(out, main, kind);
    EXPECT_EQ(std::string(out.c_str()), folder);
  }
  UTF8String out("junk");
  // Kinds 1 and 2 both give the folder of the executable here. Any other number, such as 3,
  // empties the output and logs the number.
  OSGetModuleFolder(out, main, 3);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.Count("OSGetModuleFolder: unknown folder kind 3"), 1u);
  OSFreeLibrary(main);  // never released
  // The handle of the main module still has to work after OSFreeLibrary, since other callers
  // receive the same one.
  EXPECT_EQ(std::string(OSGetModuleFilePath(main).c_str()), ExecutablePath());
}

TEST_F(ModuleLoading, AnUnknownExecutablePathGivesNoFolderAtAll) {
  // An empty path stands for an executable that couldn't be found. The folder then has to be empty
  // and not "/", which would point to the root of the file system.
  SetExecutablePathForTesting("");
  UTF8String out("junk");
  OSGetModuleFolder(out, OSGetMainModuleHandle(), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.Count("The path of the executable could not be found"), 1u);
  SetExecutablePathForTesting("/opt/host/app.bin");
  OSGetModuleFolder(out, OSGetMainModuleHandle(), 2);
  EXPECT_EQ(std::string(out.c_str()), "/opt/host/");
  // For a program directly in the root, the closing slash is the whole folder.
  SetExecutablePathForTesting("/app");
  OSGetModuleFolder(out, OSGetMainModuleHandle(), 2);
  EXPECT_EQ(std::string(out.c_str()), "/");
  SetExecutablePathForTesting(nullptr);
}

}  // namespace
}  // namespace QOR
