// libFuzzer target: the UTF-8 / UTF-16 conversions and the UTF-8 text helpers on arbitrary
// bytes. The input is read twice: as UTF-8 text (up to a first NUL) and as little-endian UTF-16
// units (up to a first zero unit). Each conversion is checked against a reference written here in
// another way: U+FFFD for every maximal invalid prefix, well-formed output, exact round trips of
// well-formed input, and agreement of the library's UTF-8 validator with the reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Log.h"
#include "Paths.h"
#include "TextConversion.h"
#include "UTF8String.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

QOR::LogProcessorSuite* Silent() { return QOR::GetDroppingLogProcessorSuite(); }

void Check(bool condition) {
  if (!condition) std::abort();
}

// The total length of a sequence that starts with lead, from its leading one bits; 0 when lead
// cannot start one.
size_t LeadLength(unsigned char lead) {
  size_t ones = 0;
  while (ones < 8 && (lead & (0x80u >> ones)) != 0) ++ones;
  if (ones == 0) return 1;
  if (ones == 1 || ones > 4) return 0;
  return ones;
}

// Whether the n bytes at p (n at most the lead's length) can begin a well-formed sequence: all
// continuation bytes, and some code point the completed sequence could hold is neither overlong,
// nor a surrogate, nor past U+10FFFF.
bool CanBegin(const unsigned char* p, size_t n) {
  const size_t length = LeadLength(p[0]);
  if (length == 0 || n > length) return false;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  if (length == 1) return true;
  char32_t low = p[0] & (0x7Fu >> length);
  char32_t high = low;
  for (size_t i = 1; i < length; ++i) {
    const char32_t bits = i < n ? (p[i] & 0x3Fu) : 0;
    low = (low << 6) | bits;
    high = (high << 6) | (i < n ? bits : 0x3Fu);
  }
  static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (high < kLeast[length] || low > 0x10FFFF) return false;
  if (low >= 0xD800 && high <= 0xDFFF) return false;
  return true;
}

// The reference decoder: the code points of text, one U+FFFD per maximal invalid prefix.
std::u32string Decode(const std::string& text, bool* outWellFormed) {
  std::u32string out;
  *outWellFormed = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const size_t length = LeadLength(p[i]);
    size_t prefix = 0;
    while (prefix < size - i && CanBegin(p + i, prefix + 1)) ++prefix;
    if (length != 0 && prefix == length) {
      char32_t c = length == 1 ? p[i] : (p[i] & (0x7Fu >> length));
      for (size_t k = 1; k < length; ++k) c = (c << 6) | (p[i + k] & 0x3Fu);
      out.push_back(c);
      i += length;
    } else {
      out.push_back(kReplacement);
      *outWellFormed = false;
      i += prefix == 0 ? 1 : prefix;
    }
  }
  return out;
}

std::u16string ToUTF16(const std::u32string& points) {
  std::u16string out;
  for (char32_t c : points) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// The reference for UTF-16 input: the code points, a lone surrogate becoming U+FFFD.
std::u32string DecodeUTF16(const std::u16string& units) {
  std::u32string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
  }
  return out;
}

void CheckUTF8Input(const std::string& text) {
  bool wellFormed = false;
  const std::u32string points = Decode(text, &wellFormed);
  Check(QOR::IsValidUTF8(text.c_str()) == wellFormed);

  std::u16string utf16;
  QOR::UInt32 error = 0;
  Check(QOR::UTF8ToUTF16(text.c_str(), utf16, &error));
  Check(utf16 == ToUTF16(points));

  std::string back;
  Check(QOR::UTF16ToUTF8(utf16.c_str(), back, &error));
  Check(QOR::IsValidUTF8(back.c_str()));
  if (wellFormed) Check(back == text);

  // The same through the text class, and its character helpers on the raw bytes.
  QOR::UTF8String string(text);
  const char16_t* converted = nullptr;
  Check(string.GetUTF16(&converted) == 0 && converted != nullptr && utf16 == converted);
  Check(QOR::UTF8String(utf16.c_str()) == QOR::UTF8String(back));
  const QOR::SInt32 characters = string.length();
  if (wellFormed) Check(characters == static_cast<QOR::SInt32>(points.size()));
  const QOR::SInt32 found = string.Find("\xC3", 0);
  string.FindLast("a");
  if (found >= 0) Check(std::strncmp(string[found], "\xC3", 1) == 0);
  const QOR::UTF8String middle = string.substr(1, 3);
  Check(middle.GetByteLength() <= string.GetByteLength());
  QOR::UTF8String copy(string);
  copy += string;
  Check(copy.GetByteLength() == 2 * string.GetByteLength());
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  Check(QOR::utf8is_ascii(text.c_str()) == ascii);
}

void CheckUTF16Input(const std::u16string& units) {
  const std::u32string points = DecodeUTF16(units);
  std::string utf8;
  QOR::UInt32 error = 0;
  Check(QOR::UTF16ToUTF8(units.c_str(), utf8, &error));
  Check(QOR::IsValidUTF8(utf8.c_str()));
  bool wellFormed = false;
  Check(Decode(utf8, &wellFormed) == points && wellFormed);

  std::u16string back;
  Check(QOR::UTF8ToUTF16(utf8.c_str(), back, &error));
  Check(back == ToUTF16(points));
  Check(QOR::UTF8String(units.c_str()) == QOR::UTF8String(utf8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QOR::SetLogProcessorSource(&Silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  CheckUTF8Input(std::string(bytes, strnlen(bytes, size)));

  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  CheckUTF16Input(units);

  Check(QOR::UTF8ToUTF16(nullptr, units, nullptr) == false);
  return 0;
}
