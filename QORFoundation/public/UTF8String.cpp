/*
 * Stores UTF-8 text in a byte buffer that ends in one NUL, which every append removes and then
 * puts back. Lookups by character use an offset index that BuildIndex makes on first need; a
 * change of the text either marks it stale or, in push_back, extends it. Counting and indexing
 * trust the lead byte alone, while validation and conversion to UTF-16 use the stricter
 * DecodeUTF8Sequence. Positions given to and returned by the search and substring methods count
 * characters, not bytes.
 */
#include "UTF8String.h"

#include <cstring>

#include "LogMessage.h"
#include "SystemErrors.h"
#include "TextConversion.h"

namespace QOR {
namespace {

// Indexed by the lead byte; 0 marks a byte that cannot start a character. The table accepts leads
// that DecodeUTF8Sequence refuses, such as 0xC0 and 0xF8, so a text can have a length and still
// not be valid UTF-8.
constexpr UInt8 kSequenceLength[256] = {
    // 0x00-0x7F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80-0xBF: continuation bytes
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0-0xDF
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0-0xEF, 0xF0-0xF7, 0xF8-0xFB, 0xFC-0xFD, 0xFE-0xFF
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 0, 0};

// A code outside this list has no name, and LogConversionError then logs nothing.
const char* ConversionErrorName(UInt32 error) {
  switch (error) {
    case kErrorInsufficientBuffer: return "ERROR_INSUFFICIENT_BUFFER";
    case kErrorInvalidFlags: return "ERROR_INVALID_FLAGS";
    case kErrorInvalidParameter: return "ERROR_INVALID_PARAMETER";
    case kErrorNoUnicodeTranslation: return "ERROR_NO_UNICODE_TRANSLATION";
    default: return nullptr;
  }
}

void LogConversionError(UInt32 error) {
  const char* name = ConversionErrorName(error);
  if (name != nullptr) QOR_LOG_ERROR("QORFoundation", "%s", name);
}

}  // namespace

UTF8String::UTF8String() { Assign("", 0); }

UTF8String::UTF8String(const char* text) {
  // A null pointer gives the empty text, because utf8bytelen answers 0 for it.
  Assign(text == nullptr ? "" : text, static_cast<SInt32>(utf8bytelen(text)));
}

UTF8String::UTF8String(const std::string& text) {
  // The length comes from strlen, so text after an embedded NUL is dropped and does not end up
  // behind the terminator.
  Assign(text.c_str(), static_cast<SInt32>(std::strlen(text.c_str())));
}

UTF8String::UTF8String(const char16_t* text) {
  std::string converted;
  UInt32 error = 0;
  if (UTF16ToUTF8(text, converted, &error)) {
    Assign(converted.c_str(), static_cast<SInt32>(std::strlen(converted.c_str())));
  } else {
    LogConversionError(error);
    Assign("", 0);
  }
}

UTF8String::UTF8String(const UTF8String& other) {
  Assign(other.c_str(), other.GetByteLength());
}

UTF8String& UTF8String::operator=(const UTF8String& other) {
  // Assign clears the buffer before it copies, so assigning a string to itself would destroy its
  // own source.
  if (this != &other) Assign(other.c_str(), other.GetByteLength());
  return *this;
}

void UTF8String::Assign(const char* bytes, SInt32 byteLength) {
  mBytes.Clear();
  mBytes.Append(bytes, byteLength);
  // Appends the terminating NUL, which GetByteLength later subtracts. The bytes passed in must not
  // lie in this string's own buffer, which has just been cleared.
  mBytes.Append("", 1);
  mIndexBuilt = false;
}

bool UTF8String::operator==(const UTF8String& other) const {
  return mBytes.GetSize() == other.mBytes.GetSize() &&
         std::memcmp(c_str(), other.c_str(), static_cast<size_t>(mBytes.GetSize())) == 0;
}

bool UTF8String::operator<(const UTF8String& other) const {
  return utf8cmp(c_str(), other.c_str(), -1) < 0;
}

UTF8String UTF8String::operator+(const UTF8String& other) const {
  UTF8String result(*this);
  result += other;
  return result;
}

UTF8String& UTF8String::operator+=(const UTF8String& other) {
  // Taken before the NUL comes off: other may be this string, whose bytes the buffer then appends
  // from its own block.
  const char* bytes = other.c_str();
  const SInt32 length = other.GetByteLength();
  // Drops the old NUL so that the new bytes follow the text directly: "ab" plus "c" goes from 3
  // stored bytes to 2, then to 4 with the new NUL.
  mBytes.SetUsedSize(GetByteLength());
  mBytes.Append(bytes, length);
  mBytes.Append("", 1);
  mIndexBuilt = false;
  return *this;
}

const char* UTF8String::operator[](SInt32 index) {
  BuildIndex();
  // An index out of range answers a pointer to the terminating NUL, which reads as an empty
  // string.
  if (index < 0 || index > LastCharacterIndex()) return c_str() + GetByteLength();
  return c_str() + mOffsets[static_cast<size_t>(index)];
}

SInt32 UTF8String::GetUTF16(const char16_t** out) {
  UInt32 error = 0;
  std::u16string converted;
  if (!UTF8ToUTF16(c_str(), converted, &error)) {
    LogConversionError(error);
    return 1;
  }
  // The scratch text is replaced only after a successful conversion. The pointer handed out refers
  // to it, so it lasts until the next successful call or the end of this string, and later edits
  // of the text do not show in it.
  mUTF16.swap(converted);
  if (out != nullptr) *out = mUTF16.c_str();
  return 0;
}

const char* UTF8String::c_str() const {
  return mBytes.GetData() != nullptr ? reinterpret_cast<const char*>(mBytes.GetData()) : "";
}

void UTF8String::clear() {
  Assign("", 0);
  mOffsets.clear();
}

bool UTF8String::empty() const { return mBytes.GetSize() == 0 || c_str()[0] == '\0'; }

SInt32 UTF8String::length() const {
  const SInt32 end = GetByteLength();
  const UInt8* bytes = reinterpret_cast<const UInt8*>(c_str());
  SInt32 count = 0;
  for (SInt32 i = 0; i < end && bytes[i] != 0;) {
    const UInt32 len = kSequenceLength[bytes[i]];
    // The sum is made in 64 bits so that it cannot overflow near the largest SInt32. For the bytes
    // 61 C3 the second character would need to end at 3, past the end at 2, so the answer is -1.
    if (len == 0 || static_cast<SInt64>(i) + len > end) return -1;
    i += static_cast<SInt32>(len);
    ++count;
  }
  return count;
}

void UTF8String::BuildIndex() {
  if (mIndexBuilt) return;
  // Set before the walk, so malformed text is reported once per build, and the characters found
  // before the bad byte stay usable. The bytes 61 C3 A9 E2 82 AC give the offsets 0, 1 and 3.
  mIndexBuilt = true;
  mOffsets.clear();
  const SInt32 end = GetByteLength();
  const UInt8* bytes = reinterpret_cast<const UInt8*>(c_str());
  for (SInt32 i = 0; i < end && bytes[i] != 0;) {
    const UInt32 len = kSequenceLength[bytes[i]];
    if (len == 0) {
      QOR_ASSERT_FAILED("QORFoundation", "assertResult");
      return;
    }
    // A sequence that would cross the end of the text is not a character of it.
    if (static_cast<SInt64>(i) + len > end) return;
    mOffsets.push_back(static_cast<UInt32>(i));
    i += static_cast<SInt32>(len);
  }
}

SInt32 UTF8String::Find(const char* needle, UInt32 from) {
  BuildIndex();
  if (mOffsets.empty() || needle == nullptr) return -1;
  const SInt32 needleLength = static_cast<SInt32>(utf8bytelen(needle));
  const UInt32 last = static_cast<UInt32>(LastCharacterIndex());
  // A start past the end is pulled back to the last character, so looking for "c" in "abc" from 9
  // still finds it at 2.
  for (UInt32 i = from < last ? from : last; i <= last; ++i) {
    // The comparison reads at most the needle's bytes and stops at the first difference, so the
    // text's NUL keeps it from running past the end. An empty needle matches at the start
    // position.
    if (utf8cmp(needle, c_str() + mOffsets[i], needleLength) == 0) return static_cast<SInt32>(i);
  }
  return -1;
}

SInt32 UTF8String::FindLast(const char* needle) { return FindLastFrom(needle, 0xFFFFFFFFu); }

SInt32 UTF8String::FindLastFrom(const char* needle, UInt32 from) {
  BuildIndex();
  if (mOffsets.empty()) return -1;
  // A null needle counts as empty here and matches at the start position, whereas Find answers -1
  // for it.
  if (needle == nullptr) needle = "";
  const SInt32 needleLength = static_cast<SInt32>(utf8bytelen(needle));
  const UInt32 last = static_cast<UInt32>(LastCharacterIndex());
  // The counter is signed so that it can fall below 0 and end the loop, and 64 bits wide so that
  // it holds any UInt32.
  for (SInt64 i = from < last ? from : last; i >= 0; --i) {
    if (utf8cmp(needle, c_str() + mOffsets[static_cast<size_t>(i)], needleLength) == 0) {
      return static_cast<SInt32>(i);
    }
  }
  return -1;
}

UTF8String UTF8String::substr(SInt32 start, SInt32 count) {
  UTF8String result;
  if (count == 0) return result;
  BuildIndex();
  const SInt32 characters = static_cast<SInt32>(mOffsets.size());
  if (start < 0 || start >= characters) return result;
  // A negative count means everything from start to the end.
  if (count < 0) count = characters - start;
  const SInt32 begin = static_cast<SInt32>(mOffsets[static_cast<size_t>(start)]);
  // Added in 64 bits, because start plus a very large count could overflow SInt32. With the
  // offsets 0, 1 and 3, substr(1, 1) copies the bytes from 1 up to 3.
  const SInt64 stop = static_cast<SInt64>(start) + count;
  const SInt32 end = stop >= characters ? GetByteLength()
                                        : static_cast<SInt32>(mOffsets[static_cast<size_t>(stop)]);
  result.Assign(c_str() + begin, end - begin);
  return result;
}

UTF8String UTF8String::AssignSubString(const UTF8String& source, SInt32 start, SInt32 count) {
  // The source is const and substr may have to build an index, so the work is done on a copy; this
  // also lets source be this same string.
  UTF8String copy(source);
  *this = copy.substr(start, count);
  return *this;
}

void UTF8String::push_back(UInt8 byte) {
  if (byte == 0) return;  // a NUL would end the text early
  // Brought up to date before the append, so that adding one offset below is enough and no rebuild
  // is needed.
  BuildIndex();
  const SInt32 oldLength = GetByteLength();
  mBytes.SetUsedSize(oldLength);
  mBytes.Append(&byte, 1);
  mBytes.Append("", 1);
  mOffsets.push_back(static_cast<UInt32>(oldLength));
}

size_t DecodeUTF8Sequence(const UInt8* p, char32_t* outChar, size_t* outSkip) {
  const UInt8 lead = p[0];
  if (lead < 0x80) {
    *outChar = lead;
    return 1;
  }
  size_t need = 0;
  char32_t c = 0;
  // The range allowed for the second byte; some leads narrow it below, and later bytes use the
  // full 0x80 to 0xBF.
  UInt8 low = 0x80;
  UInt8 high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    *outSkip = 1;
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    const UInt8 byte = p[i];  // a NUL fails the range test before anything past it is read
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
      *outSkip = i;
      // The offending byte is not part of the skip, so the caller reads it again as a possible
      // lead: E2 82 41 skips 2 bytes and then yields A.
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (byte & 0x3F);
  }
  *outChar = c;
  return need + 1;
}

bool IsValidUTF8(const char* text) {
  if (text == nullptr) return false;
  const UInt8* p = reinterpret_cast<const UInt8*>(text);
  while (*p != 0) {
    char32_t c = 0;
    size_t skip = 0;
    const size_t used = DecodeUTF8Sequence(p, &c, &skip);
    if (used == 0) return false;
    p += used;
  }
  return true;
}

UInt32 utf8bytelen(const char* text) {
  return text == nullptr ? 0u : static_cast<UInt32>(std::strlen(text));
}

UInt32 utf8charlen(UInt8 lead) { return kSequenceLength[lead]; }

bool utf8is_ascii(const char* text) {
  // A null pointer counts as ASCII here, while IsValidUTF8 refuses it.
  if (text == nullptr) return true;
  for (const UInt8* p = reinterpret_cast<const UInt8*>(text); *p != 0; ++p) {
    if (kSequenceLength[*p] != 1) return false;
  }
  return true;
}

SInt32 utf8cmp(const char* a, const char* b, SInt32 n) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  const UInt8* pa = reinterpret_cast<const UInt8*>(a);
  const UInt8* pb = reinterpret_cast<const UInt8*>(b);
  // With n of -1 whole strings are compared, length first, so "b" comes before "aa". Otherwise at
  // most n bytes are compared in order, and an n of 0 finds everything equal.
  if (n == -1) {
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    if (la != lb) return la < lb ? -1 : 1;
    const int c = std::memcmp(a, b, la);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  for (SInt32 i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    // Tested after the difference, so a NUL here means that both strings ended together.
    if (pa[i] == 0) return 0;
  }
  return 0;
}

std::string GetLineEnding(SInt32 kind) {
  // This kind has no case of its own, so it also reaches the default branch and gives the empty
  // string, as an unknown kind does.
  if (kind == kLineEndingType_NONE) {
    QOR_ASSERT_FAILED("QORFoundation", "line_ending_type != kLineEndingType_NONE");
  }
  switch (kind) {
    case kLineEndingType_CRLF: return "\r\n";
    case kLineEndingType_CR: return "\r";
    case kLineEndingType_LF: return "\n";
    default:
      QOR_ASSERT_FAILED("QORFoundation", "false && \"unknown line ending type\"");
      return std::string();
  }
}

UTF8String ToString(SInt32 value) { return UTF8String(std::to_string(value)); }

}  // namespace QOR
