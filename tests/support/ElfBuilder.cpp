#include "ElfBuilder.h"

namespace QOR {
namespace Test {
namespace {

void Append(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void Align(std::string& out, size_t alignment) {
  while (out.size() % alignment != 0) out.push_back('\0');
}

}  // namespace

void ElfFile::Put16(size_t offset, uint16_t value) {
  for (size_t i = 0; i < 2; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void ElfFile::Put32(size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void ElfFile::Put64(size_t offset, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

ElfFile BuildElf(const std::vector<std::pair<std::string, std::string>>& sections) {
  constexpr uint32_t kProgBits = 1;
  constexpr uint32_t kStringTable = 3;

  // Section names: an empty name first (for the null section), then each name, then the table's.
  std::string names(1, '\0');
  std::vector<uint32_t> nameOffsets;
  for (const auto& section : sections) {
    nameOffsets.push_back(static_cast<uint32_t>(names.size()));
    names += section.first;
    names.push_back('\0');
  }
  const uint32_t namesName = static_cast<uint32_t>(names.size());
  names += ".shstrtab";
  names.push_back('\0');

  std::string out(64, '\0');  // the ELF header, filled in below
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // offset, size of each given section
  for (const auto& section : sections) {
    Align(out, 8);
    extents.emplace_back(out.size(), section.second.size());
    out += section.second;
  }
  const uint64_t namesOffset = out.size();
  out += names;
  Align(out, 8);

  ElfFile file;
  file.sectionTableOffset = out.size();
  file.sectionCount = sections.size() + 2;
  file.namesIndex = sections.size() + 1;

  auto sectionHeader = [&out](uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    Append(out, name, 4);
    Append(out, type, 4);
    Append(out, 0, 8);  // flags
    Append(out, 0, 8);  // address
    Append(out, offset, 8);
    Append(out, size, 8);
    Append(out, 0, 4);  // link
    Append(out, 0, 4);  // info
    Append(out, 1, 8);  // alignment
    Append(out, 0, 8);  // entry size
  };
  sectionHeader(0, 0, 0, 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    sectionHeader(nameOffsets[i], kProgBits, extents[i].first, extents[i].second);
  }
  sectionHeader(namesName, kStringTable, namesOffset, names.size());

  std::string header;
  header += "\x7f" "ELF";
  header.push_back(2);  // 64-bit
  header.push_back(1);  // little-endian
  header.push_back(1);  // version
  header.append(9, '\0');
  Append(header, 3, 2);   // shared object
  Append(header, 62, 2);  // x86-64
  Append(header, 1, 4);   // version
  Append(header, 0, 8);   // entry
  Append(header, 0, 8);   // program headers: none
  Append(header, file.sectionTableOffset, 8);
  Append(header, 0, 4);   // flags
  Append(header, 64, 2);  // header size
  Append(header, 56, 2);  // program header size
  Append(header, 0, 2);   // program headers
  Append(header, 64, 2);  // section header size
  Append(header, file.sectionCount, 2);
  Append(header, file.namesIndex, 2);
  out.replace(0, 64, header);
  file.bytes = out;
  return file;
}

}  // namespace Test
}  // namespace QOR
