// Builds small 64-bit little-endian x86-64 ELF files byte by byte, with named sections, so tests
// can check the resource reader against files whose every header they control.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QOR {
namespace Test {

struct ElfFile {
  std::string bytes;
  // Offsets inside bytes, for tests that damage the file on purpose.
  size_t sectionTableOffset = 0;  // e_shoff
  size_t sectionCount = 0;        // with the null section and the name table
  size_t namesIndex = 0;          // e_shstrndx

  // The offset of field `fieldOffset` in section header i (sh_name 0, sh_type 4, sh_offset 24,
  // sh_size 32).
  size_t SectionField(size_t i, size_t fieldOffset) const { return sectionTableOffset + i * 64 + fieldOffset; }
  void Put16(size_t offset, uint16_t value);
  void Put32(size_t offset, uint32_t value);
  void Put64(size_t offset, uint64_t value);
};

// Sections 1..n are the given (name, bytes) pairs in order; the section-name table comes last.
ElfFile BuildElf(const std::vector<std::pair<std::string, std::string>>& sections);

// An ELF whose only section of interest is the identifier resource with the given text.
inline ElfFile BuildElfWithUIDs(const std::string& text) {
  return BuildElf({{".text", std::string(16, '\x90')}, {".qorres.TXT.QORPLUGINUIDS", text}});
}

}  // namespace Test
}  // namespace QOR
