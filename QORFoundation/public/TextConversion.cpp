// Our own UTF-8 / UTF-16 converter. Like the Windows converter with flags 0 it never fails on
// malformed input: every invalid sequence becomes U+FFFD.
#include "TextConversion.h"

#include "SystemErrors.h"

#include "UTF8String.h"

namespace QOR {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte takes the top bits and every following byte six more: U+20AC becomes E2 82 AC.
void AppendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUTF16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // Removing 0x10000 leaves 20 bits, ten for each surrogate. U+1F600 leaves 0xF600 and becomes
    // D83D DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

bool UTF16ToUTF8(const char16_t* in, std::string& out, UInt32* outError) {
  // Cleared first, so a refused null input leaves an empty result and not the old text.
  out.clear();
  if (in == nullptr) {
    if (outError != nullptr) *outError = kErrorInvalidParameter;
    return false;
  }
  for (const char16_t* p = in; *p != 0; ++p) {
    const char16_t unit = *p;
    // Reading p[1] stays within the text: the current unit is not the NUL, so p[1] is at worst the
    // NUL, which fails the range test.
    if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                         (static_cast<char32_t>(p[1]) - 0xDC00);
      AppendUTF8(out, c);
      // The low surrogate was consumed with the high one; the loop itself steps over only one
      // unit.
      ++p;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only the lone surrogate is replaced, and the unit after it is read afresh.
      AppendUTF8(out, kReplacement);
    } else {
      AppendUTF8(out, unit);
    }
  }
  return true;
}

bool UTF8ToUTF16(const char* in, std::u16string& out, UInt32* outError) {
  out.clear();
  if (in == nullptr) {
    if (outError != nullptr) *outError = kErrorInvalidParameter;
    return false;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p != 0) {
    char32_t c = 0;
    size_t skip = 0;
    const size_t used = DecodeUTF8Sequence(p, &c, &skip);
    if (used == 0) {
      AppendUTF16(out, kReplacement);
      // The skip is at least 1, so the loop always advances. The bytes 41 C3 28 become A, U+FFFD
      // and an opening parenthesis.
      p += skip;
    } else {
      AppendUTF16(out, c);
      p += used;
    }
  }
  return true;
}

}  // namespace QOR
