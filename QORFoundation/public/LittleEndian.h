// Little-endian words in byte buffers: the byte order of every stored format of the library (data
// cache files, property lists). A word is moved as one native load or store (no alignment is
// needed) and swapped on a big-endian host; the compiler makes each function one instruction on
// the hosts the library is built for.
#pragma once

#include <cstring>

#include "QORBasicTypes.h"

namespace QOR {

inline UInt16 GetU16(const UInt8* in) {
  UInt16 value;
  std::memcpy(&value, in, sizeof(value));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap16(value);
#endif
  return value;
}

inline void PutU16(UInt8* out, UInt16 value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap16(value);
#endif
  std::memcpy(out, &value, sizeof(value));
}

inline UInt32 GetU32(const UInt8* in) {
  UInt32 value;
  std::memcpy(&value, in, sizeof(value));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap32(value);
#endif
  return value;
}

inline void PutU32(UInt8* out, UInt32 value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap32(value);
#endif
  std::memcpy(out, &value, sizeof(value));
}

inline SInt64 GetS64(const UInt8* in) {
  UInt64 bits;
  std::memcpy(&bits, in, sizeof(bits));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  bits = __builtin_bswap64(bits);
#endif
  return static_cast<SInt64>(bits);
}

inline void PutS64(UInt8* out, SInt64 value) {
  UInt64 bits = static_cast<UInt64>(value);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  bits = __builtin_bswap64(bits);
#endif
  std::memcpy(out, &bits, sizeof(bits));
}

}  // namespace QOR
