// The format-string builder: a list made from a format such as "Name%SConnectionID%i".
#include "PropertyList.h"

#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>

#include "LogMessage.h"
#include "PropertyListRecords.h"

namespace QOR {

using namespace PropertyListFormat;

namespace {

// Converts a double for an integer letter of the builder without undefined behaviour.
template <typename Int>
Int SaturatingFromDouble(Float64 value) {
  // NaN is the one value unequal to itself. It would pass both range tests and reach the cast,
  // which is undefined for it, so it becomes 0 here.
  if (!(value == value)) return 0;
  if (value <= static_cast<Float64>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  // The largest SInt64 rounds up to 2^63 as a double, one more than the type holds. The test is
  // therefore >=, or a value of exactly 2^63 would reach the cast.
  if (value >= static_cast<Float64>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(value);
}

}  // namespace

// ---- The builder ----------------------------------------------------------------------------

class PropertyList::FormatArguments {
 public:
  virtual ~FormatArguments() = default;
  virtual const char* String() = 0;
  virtual SInt32 Int32() = 0;
  virtual SInt64 Int64() = 0;
  virtual Float64 Double() = 0;
  virtual int Bool() = 0;
};

class PropertyList::VaFormatArguments : public PropertyList::FormatArguments {
 public:
  // Holds a pointer to the constructor's va_list, so each fetch advances that one list. The
  // letters must name the arguments' types in order, since a va_list cannot reveal a mismatch.
  explicit VaFormatArguments(va_list* arguments) : mArguments(arguments) {}
  const char* String() override { return va_arg(*mArguments, const char*); }
  SInt32 Int32() override { return va_arg(*mArguments, SInt32); }
  SInt64 Int64() override { return va_arg(*mArguments, SInt64); }
  Float64 Double() override { return va_arg(*mArguments, Float64); }
  int Bool() override { return va_arg(*mArguments, int); }

 private:
  va_list* mArguments;
};

// One numeric argument, converted to what the letter asks for; later letters get zeros.
class PropertyList::SingleFormatArguments : public PropertyList::FormatArguments {
 public:
  explicit SingleFormatArguments(const FormatValue& value) : mValue(value) {}
  // A number is not turned into text: the value counts as taken, and WriteString later stores the
  // null as an empty string. With "%s%i" the integer is then 0.
  const char* String() override {
    mUsed = true;
    return nullptr;
  }
  SInt32 Int32() override {
    if (Take()) return 0;
    // A float clamps to the range while an integer keeps its low 32 bits: 3e9 as a float gives
    // 2147483647, but the integer 4294967297 gives 1.
    return mValue.isFloat ? SaturatingFromDouble<SInt32>(mValue.real)
                          : static_cast<SInt32>(mValue.integer);
  }
  SInt64 Int64() override {
    if (Take()) return 0;
    return mValue.isFloat ? SaturatingFromDouble<SInt64>(mValue.real) : mValue.integer;
  }
  Float64 Double() override {
    if (Take()) return 0.0;
    return mValue.real;
  }
  int Bool() override {
    if (Take()) return 0;
    return mValue.isFloat ? (mValue.real != 0.0 ? 1 : 0) : (mValue.integer != 0 ? 1 : 0);
  }

 private:
  // True when the value was already taken.
  bool Take() {
    const bool used = mUsed;
    mUsed = true;
    return used;
  }

  FormatValue mValue;
  bool mUsed = false;
};

PropertyList::PropertyList(const char* format, ...) : PropertyList() {
  va_list arguments;
  va_start(arguments, format);
  VaFormatArguments source(&arguments);
  // va_end has to run in this function on both ways out. The delegated constructor has finished by
  // now, so a rethrow also runs the list's destructor.
  try {
    Build(format, source);
  } catch (...) {
    va_end(arguments);
    throw;
  }
  va_end(arguments);
}

void PropertyList::BuildWithValue(const char* format, const FormatValue& value) {
  SingleFormatArguments source(value);
  Build(format, source);
}

// Ordinary bytes collect in pending until a '%' writes them as a name; the letter after it then
// writes the value. "Node%a%[ID%i%]" gives the name Node, a node begin, the name ID, an integer
// and a level end. Text behind the last letter has no '%' to write it and adds nothing.
void PropertyList::Build(const char* format, FormatArguments& arguments) {
  if (format == nullptr) return;
  const size_t length = std::strlen(format);
  std::string pending;
  SInt32 depth = 0;
  size_t i = 0;
  while (i < length) {
    const unsigned char byte = static_cast<unsigned char>(format[i]);
    // Spaces, control characters and bytes above ASCII are dropped, also inside a name: "My ID%i"
    // writes the name MyID.
    if (byte < 0x21 || byte > 0x7E) {
      ++i;
      continue;
    }
    if (byte != '%') {
      pending.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    ++i;
    if (!pending.empty()) {
      AddName(pending.c_str());
      pending.clear();
    }
    const char letter = i < length ? format[i] : '\0';
    switch (letter) {
      case 's':
      case 'S':
        AddString(arguments.String());
        ++i;
        break;
      case 'i':
      case 'I':
        AddInt32(arguments.Int32());
        ++i;
        break;
      case 'j':
        AddInt64(arguments.Int64());
        ++i;
        break;
      case 'd':
      case 'D':
        AddDouble(arguments.Double());
        ++i;
        break;
      case 'z':
        AddBool(arguments.Bool() != 0);
        ++i;
        break;
      case 'b':
        AddEmptyBinary();
        ++i;
        break;
      case 'B':
      case '|':
        ++i;
        break;
      case 'a':
      case 'n':
        // i stands on the letter, and the two bytes behind it must be "%[". All three are stepped
        // over together below, so '[' needs no case of its own.
        if (!(i + 1 < length && format[i + 1] == '%' && i + 2 < length && format[i + 2] == '[')) {
          QOR_ASSERT_FAILED(kComponent, "'%' == inPFormat[i] && '[' == inPFormat[i+1]");
        }
        BeginNode();
        ++depth;
        i += 3;
        break;
      case ']':
        if (depth <= 0) QOR_ASSERT_FAILED(kComponent, "level > 0");
        EndNode();
        --depth;
        ++i;
        break;
      default:
        // The letter is read again as an ordinary byte.
        QOR_ASSERT_FAILED(kComponent, "false");
        break;
    }
  }
  // Nodes the format left open get their level ends here, innermost first.
  while (depth > 0) {
    EndNode();
    --depth;
  }
}

}  // namespace QOR
