// A read-only stream buffer over a caller's block of bytes: the BMP decoder reads its headers and
// rows sequentially through it, and a read past the end delivers fewer bytes, never foreign ones.
#pragma once

#include <cstddef>
#include <streambuf>

#include "QORBasicTypes.h"

namespace QOR {
namespace ImageEncoding {

class MemoryBuffer : public std::streambuf {
 public:
  MemoryBuffer(const void* inData, SInt32 inSize) {
    char* begin = const_cast<char*>(static_cast<const char*>(inData));
    const SInt32 size = (inData != nullptr && inSize > 0) ? inSize : 0;
    // The get area is only read: std::streambuf wants non-const pointers.
    setg(begin, begin, begin + size);
  }

  // The bytes from the read position to the end.
  SInt64 Remaining() const { return egptr() - gptr(); }
  // The next inCount bytes, read in place (the position advances past them); null, with the
  // position unchanged, when fewer remain.
  const UInt8* Take(SInt32 inCount) {
    if (inCount < 0 || Remaining() < inCount) return nullptr;
    const UInt8* bytes = reinterpret_cast<const UInt8*>(gptr());
    gbump(inCount);
    return bytes;
  }

 protected:
  pos_type seekoff(off_type inOffset, std::ios_base::seekdir inDirection,
                   std::ios_base::openmode inWhich) override {
    if ((inWhich & std::ios_base::in) == 0) return pos_type(off_type(-1));
    off_type base = 0;
    if (inDirection == std::ios_base::cur) base = gptr() - eback();
    if (inDirection == std::ios_base::end) base = egptr() - eback();
    const off_type target = base + inOffset;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type inPosition, std::ios_base::openmode inWhich) override {
    return seekoff(off_type(inPosition), std::ios_base::beg, inWhich);
  }
};

}  // namespace ImageEncoding
}  // namespace QOR
