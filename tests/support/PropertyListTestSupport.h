// What the property-list tests share: golden bytes spelled word by word in the tests and laid out
// little-endian here, and a list's raw bytes and words read back without the library's readers.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "PropertyList.h"

namespace QOR {
namespace Test {

// The magic of the lists the tests spell; a type word is M plus the property code.
constexpr UInt32 M = 0x74AE9100u;

struct Golden {
  std::vector<UInt8> bytes;
  Golden& W(UInt32 word) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<UInt8>(word >> (8 * i)));
    return *this;
  }
  Golden& Text(const char* text) {  // the bytes and their NUL
    for (const char* c = text; *c != '\0'; ++c) bytes.push_back(static_cast<UInt8>(*c));
    bytes.push_back(0);
    return *this;
  }
  Golden& Byte(UInt8 byte) {
    bytes.push_back(byte);
    return *this;
  }
  Golden& Bytes(std::initializer_list<UInt8> list) {
    bytes.insert(bytes.end(), list);
    return *this;
  }
  SInt32 size() const { return static_cast<SInt32>(bytes.size()); }
};

inline std::vector<UInt8> BytesOf(const PropertyList& list) {
  return std::vector<UInt8>(list.GetData(), list.GetData() + list.GetSize());
}

// The little-endian word at a byte offset of the list.
inline UInt32 WordAt(const PropertyList& list, SInt32 at) {
  UInt32 word;
  std::memcpy(&word, list.GetData() + at, 4);
  return word;
}

}  // namespace Test
}  // namespace QOR
