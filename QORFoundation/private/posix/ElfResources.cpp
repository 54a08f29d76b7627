// The ELF resource reader (see ElfResources.h).
#include "ElfResources.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace QOR {
namespace Platform {
namespace {

constexpr char kResourcePrefix[] = ".qorres.";
// Bounds that keep a hostile file from making the reader allocate or read much: no real
// library comes near them.
constexpr UInt64 kMaxSections = 65536;
constexpr UInt64 kMaxSectionNamesBytes = 1u << 20;

// Only the place of a resource is kept; its bytes are read on request by ReadElfResource.
// LoadImage has checked offset and size against the file size before an entry is made.
struct ResourceSection {
  std::string name;
  UInt64 offset;
  UInt64 size;
};

// Loops because pread may deliver less than asked. Reaching the end of the file early is a
// failure, which covers a file that shrank after its size was taken. The descriptor's own position
// is not moved.
bool ReadExactly(int fd, void* buffer, UInt64 count, UInt64 offset) {
  char* bytes = static_cast<char*>(buffer);
  UInt64 done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, bytes + done, static_cast<size_t>(count - done),
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    done += static_cast<UInt64>(got);
  }
  return true;
}

// offset + size lies inside a file of fileSize bytes (no overflow).
bool InsideFile(UInt64 offset, UInt64 size, UInt64 fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

// Plain byte arithmetic, so the comparison does not depend on the process locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringAsciiCase(const std::string& text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return text.size() >= length && EqualsIgnoringAsciiCase(text.substr(0, length), prefix);
}

}  // namespace

// Owns the descriptor, which stays open after loading because ReadElfResource reads section bytes
// through it. CloseElfImage releases both.
struct ElfImage {
  int fd = -1;
  UInt64 fileSize = 0;
  std::vector<ResourceSection> resources;
};

namespace {

// Checks each extent before reading or indexing with it, so the order of the tests matters. On
// failure the descriptor stays open and the caller disposes of the image.
bool LoadImage(ElfImage& image) {
  const int fd = image.fd;
  const UInt64 fileSize = image.fileSize;

  Elf64_Ehdr header;
  if (fileSize < sizeof(header) || !ReadExactly(fd, &header, sizeof(header), 0)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_ident[EI_VERSION] != EV_CURRENT) {
    return false;
  }
  if (header.e_machine != EM_X86_64 || (header.e_type != ET_DYN && header.e_type != ET_EXEC)) {
    return false;
  }
  if (header.e_ehsize != sizeof(Elf64_Ehdr)) return false;
  if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) return false;
  // The section count is not known yet, so only room for the first entry is checked here; the full
  // table is checked once the count has been read.
  if (!InsideFile(header.e_shoff, sizeof(Elf64_Shdr), fileSize)) return false;

  // Section 0 holds the real count and name-table index when they do not fit the header.
  Elf64_Shdr first;
  if (!ReadExactly(fd, &first, sizeof(first), header.e_shoff)) return false;
  UInt64 count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  UInt64 namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  // The cap comes before the multiplication below: 65536 entries of 64 bytes are 4 MiB, so the
  // product cannot overflow and the allocation stays bounded.
  if (count == 0 || count > kMaxSections) return false;
  if (!InsideFile(header.e_shoff, count * sizeof(Elf64_Shdr), fileSize)) return false;
  // The index is used to subscript the section vector, so it must be below count.
  if (namesIndex == SHN_UNDEF || namesIndex >= count) return false;

  std::vector<Elf64_Shdr> sections(static_cast<size_t>(count));
  if (!ReadExactly(fd, sections.data(), count * sizeof(Elf64_Shdr), header.e_shoff)) return false;

  // Every section that occupies file bytes must lie inside the file.
  for (const Elf64_Shdr& section : sections) {
    // A section such as .bss has a size but no bytes in the file, so its extent says nothing about
    // the file.
    if (section.sh_type == SHT_NOBITS || section.sh_type == SHT_NULL) continue;
    if (!InsideFile(section.sh_offset, section.sh_size, fileSize)) return false;
  }

  const Elf64_Shdr& namesSection = sections[static_cast<size_t>(namesIndex)];
  if (namesSection.sh_type != SHT_STRTAB || namesSection.sh_size == 0 ||
      namesSection.sh_size > kMaxSectionNamesBytes) {
    return false;
  }
  std::vector<char> names(static_cast<size_t>(namesSection.sh_size));
  if (!ReadExactly(fd, names.data(), namesSection.sh_size, namesSection.sh_offset)) return false;

  for (const Elf64_Shdr& section : sections) {
    // Keeps the start inside the table and the length given to memchr from wrapping below zero.
    if (section.sh_name >= names.size()) return false;
    const char* start = names.data() + section.sh_name;
    // The terminator must lie within the table; otherwise building the string would run past the
    // buffer.
    const void* end = std::memchr(start, '\0', names.size() - section.sh_name);
    if (end == nullptr) return false;
    const std::string name(start, static_cast<const char*>(end) - start);
    if (!StartsWithIgnoringAsciiCase(name, kResourcePrefix)) continue;
    // These types skipped the extent check above, so they must not become readable resources.
    if (section.sh_type == SHT_NOBITS || section.sh_type == SHT_NULL) continue;
    image.resources.push_back(ResourceSection{name, section.sh_offset, section.sh_size});
  }
  return true;
}

}  // namespace

ElfImage* OpenElfImage(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  // Memory running out says nothing about the file: it is passed on, not read as "no library".
  ElfImage* image = new (std::nothrow) ElfImage;
  if (image == nullptr) {
    ::close(fd);
    throw std::bad_alloc();
  }
  image->fd = fd;
  image->fileSize = static_cast<UInt64>(info.st_size);
  bool loaded = false;
  try {
    loaded = LoadImage(*image);
  } catch (const std::bad_alloc&) {
    CloseElfImage(image);
    throw;
  } catch (...) {
    loaded = false;
  }
  if (!loaded) {
    CloseElfImage(image);
    return nullptr;
  }
  return image;
}

void CloseElfImage(ElfImage* image) {
  if (image == nullptr) return;
  if (image->fd >= 0) ::close(image->fd);
  delete image;
}

ResourceLookup ReadElfResource(ElfImage* image, const char* type, const char* name,
                               std::vector<UInt8>& outBytes) {
  if (image == nullptr || type == nullptr || name == nullptr) return ResourceLookup::kNotFound;
  const std::string wanted = std::string(kResourcePrefix) + type + "." + name;
  // When several sections match, the first in section-table order wins.
  for (const ResourceSection& resource : image->resources) {
    if (!EqualsIgnoringAsciiCase(resource.name, wanted)) continue;
    // Tested before the buffer is allocated; a resource of exactly 1 MiB is still accepted.
    if (resource.size > kMaxResourceBytes) return ResourceLookup::kTooLarge;
    // Filled apart from outBytes, so a failed read leaves the caller's bytes as they were. An
    // empty section is found and yields an empty vector.
    std::vector<UInt8> bytes(static_cast<size_t>(resource.size));
    if (resource.size > 0 && !ReadExactly(image->fd, bytes.data(), resource.size, resource.offset)) {
      return ResourceLookup::kReadFailed;
    }
    outBytes.swap(bytes);
    return ResourceLookup::kFound;
  }
  return ResourceLookup::kNotFound;
}

}  // namespace Platform
}  // namespace QOR
