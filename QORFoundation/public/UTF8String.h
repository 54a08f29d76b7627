// Owned, NUL-terminated UTF-8 text with a character-offset index, plus the free text helpers.
//
// Characters are measured by their lead byte alone (a 256-entry table). Ordering is shorter text
// first, then unsigned bytes, so every ordered container keyed by UTF8String iterates that way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ByteBuffer.h"
#include "QORBasicTypes.h"

namespace QOR {

enum LineEndingType : SInt32 {
  kLineEndingType_NONE = -1,
  kLineEndingType_CRLF = 0,
  kLineEndingType_CR = 1,
  kLineEndingType_LF = 2,
};

class UTF8String {
 public:
  UTF8String();
  UTF8String(const char* text);  // NOLINT: implicit by design, like std::string
  UTF8String(const std::string& text);  // NOLINT
  UTF8String(const char16_t* text);  // NOLINT: UTF-16 to UTF-8; the empty text on failure
  UTF8String(const UTF8String& other);
  UTF8String& operator=(const UTF8String& other);
  ~UTF8String() = default;

  bool operator==(const UTF8String& other) const;
  bool operator!=(const UTF8String& other) const { return !(*this == other); }
  bool operator<(const UTF8String& other) const;
  UTF8String operator+(const UTF8String& other) const;
  UTF8String& operator+=(const UTF8String& other);

  // Points at the first byte of character index (index must be below the indexed count).
  const char* operator[](SInt32 index);

  // Converts to UTF-16 into scratch space owned by the string: 0 on success, 1 on failure.
  SInt32 GetUTF16(const char16_t** out);

  SInt32 GetByteLength() const { return mBytes.GetSize() > 0 ? mBytes.GetSize() - 1 : 0; }
  const char* c_str() const;
  void clear();
  bool empty() const;
  // Number of characters; -1 when a byte in lead position is no lead byte or a sequence would
  // run past the end of the text.
  SInt32 length() const;

  SInt32 Find(const char* needle, UInt32 from);
  SInt32 FindLast(const char* needle);
  SInt32 FindLastFrom(const char* needle, UInt32 from);
  UTF8String substr(SInt32 start, SInt32 count);
  UTF8String AssignSubString(const UTF8String& source, SInt32 start, SInt32 count);
  // Appends one single-byte character; a NUL byte is refused.
  void push_back(UInt8 byte);

 private:
  void Assign(const char* bytes, SInt32 byteLength);
  void BuildIndex();
  SInt32 LastCharacterIndex() const { return static_cast<SInt32>(mOffsets.size()) - 1; }

  ByteBuffer mBytes;
  std::vector<UInt32> mOffsets;
  std::u16string mUTF16;
  bool mIndexBuilt = false;
};

// The one UTF-8 decoder and validator. DecodeUTF8Sequence reads one sequence at p (NUL-terminated
// text: a NUL ends any sequence early): its length (1 to 4) with the code point in *outChar, or 0
// when the bytes are no well-formed sequence (an overlong form, a surrogate, a value past
// U+10FFFF, a stray continuation byte or a cut-off sequence) with the length of the maximal
// invalid prefix (at least 1) in *outSkip.
size_t DecodeUTF8Sequence(const UInt8* p, char32_t* outChar, size_t* outSkip);
// Whether text is well-formed UTF-8 throughout; false for a null pointer.
bool IsValidUTF8(const char* text);

UInt32 utf8bytelen(const char* text);
UInt32 utf8charlen(UInt8 lead);
bool utf8is_ascii(const char* text);
SInt32 utf8cmp(const char* a, const char* b, SInt32 n);
std::string GetLineEnding(SInt32 kind);
UTF8String ToString(SInt32 value);

}  // namespace QOR
