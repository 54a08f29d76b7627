// Resources of a library read from its file as ELF data, without loading it: no code of the
// file ever runs. A resource (type T, name N) is the section named ".qorres.T.N", type and name
// compared ASCII case-insensitively, its bytes taken exactly.
//
// The reader trusts nothing in the file: it accepts only a 64-bit little-endian x86-64 ELF whose
// header, section table, section names and section extents all lie inside the file, and it reads
// only the headers and the one section asked for. Any other file is "no library", silently.
#pragma once

#include <vector>

#include "QORBasicTypes.h"

namespace QOR {
namespace Platform {

// The largest resource handed out.
constexpr UInt64 kMaxResourceBytes = 1u << 20;

struct ElfImage;

// Opens and checks path; null for a file that is not an acceptable ELF image (or is missing).
// Throws std::bad_alloc, nothing left open, when memory runs out.
ElfImage* OpenElfImage(const char* path);
void CloseElfImage(ElfImage* image);

enum class ResourceLookup { kFound, kNotFound, kTooLarge, kReadFailed };

// Reads the bytes of the resource (type, name) into outBytes (replaced only when found).
ResourceLookup ReadElfResource(ElfImage* image, const char* type, const char* name,
                               std::vector<UInt8>& outBytes);

}  // namespace Platform
}  // namespace QOR
