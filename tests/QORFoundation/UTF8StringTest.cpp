#include "UTF8String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "LogCapture.h"
#include "QorPrinters.h"

namespace QOR {
namespace {

TEST(UTF8String, LengthsAndEmptiness) {
  struct Case {
    const char* bytes;
    SInt32 byteLength, length;
    bool empty, ascii;
  };
  const Case cases[] = {
      {"", 0, 0, true, true},
      {"abc", 3, 3, false, true},
      {"\xC3\xA9", 2, 1, false, false},              // é
      {"\x80" "abc", 4, -1, false, false},           // led by a continuation byte
      {"\xF0\x9F\x98\x80", 4, 1, false, false},      // a 4-byte character
      {"a\xE2\x82", 3, -1, false, false},            // a 3-byte sequence cut off at the end
  };
  for (const Case& c : cases) {
    UTF8String text(c.bytes);
    EXPECT_EQ(text.GetByteLength(), c.byteLength) << c.bytes;
    EXPECT_EQ(text.length(), c.length) << c.bytes;
    EXPECT_EQ(text.empty(), c.empty) << c.bytes;
    EXPECT_EQ(utf8is_ascii(c.bytes), c.ascii) << c.bytes;
  }
  EXPECT_TRUE(utf8is_ascii(nullptr));
  EXPECT_EQ(UTF8String(static_cast<const char*>(nullptr)), UTF8String());
}

TEST(UTF8String, TruncatedSequenceNeverReadsPastTheEnd) {
  // Heap copy of exactly the bytes, so the sanitizer sees any read past them.
  UTF8String text(std::string("ab\xF0\x9F"));
  EXPECT_EQ(text.length(), -1);
  // The index ends before the sequence that would cross the end.
  EXPECT_EQ(text.Find("b", 0), 1);
  EXPECT_EQ(text.FindLast(""), 1);
  EXPECT_EQ(text.substr(0, 1), UTF8String("a"));
  // A substring that runs to the end keeps every byte before the NUL.
  EXPECT_EQ(text.substr(1, -1), UTF8String(std::string("b\xF0\x9F")));
}

TEST(UTF8String, InvalidLeadByteEndsTheIndexWithAnAssertion) {
  QOR::Test::LogCapture log;
  UTF8String text("ab\x80" "cd");
  EXPECT_EQ(text.Find("c", 0), -1);
  EXPECT_EQ(text.FindLast(""), 1);
  EXPECT_EQ(log.Count("QORFoundation: ASSERT FAILED: assertResult -> (UTF8String.cpp, "), 1u);
}

TEST(UTF8String, Compare) {
  struct Case {
    const char* a;
    const char* b;
    SInt32 n, result;
  };
  const Case cases[] = {
      {"b", "ab", -1, -1}, {"ab", "b", -1, 1},  {"abc", "abd", -1, -1}, {"abc", "abc", -1, 0},
      {"\xC3\xA9", "z\x01", -1, 1},  // equal length: unsigned bytes decide
      {"ab", "abc", 3, -1},          // the shorter one's NUL takes part
      {"abc", "abd", 2, 0},          {"x", "y", 0, 0},   {nullptr, "", -1, 0},
      {nullptr, "a", 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8cmp(c.a, c.b, c.n), c.result)
        << (c.a ? c.a : "(null)") << " vs " << c.b << " n=" << c.n;
  }
}

TEST(UTF8String, OrderedContainersIterateShorterFirst) {
  std::map<UTF8String, int> map;
  for (const char* key : {"zz", "a", "abc", "b", "aa"}) map[UTF8String(key)] = 0;
  std::vector<std::string> order;
  for (const auto& entry : map) order.emplace_back(entry.first.c_str());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "aa", "zz", "abc"}));
}

TEST(UTF8String, Searches) {
  UTF8String abc("abc");
  EXPECT_EQ(abc.Find("cde", 0), -1);
  UTF8String twice("abcabc");
  EXPECT_EQ(twice.Find("bc", 2), 4);
  EXPECT_EQ(twice.Find("bc", 0xFFFFFFFFu), -1);  // starts at the last character
  EXPECT_EQ(twice.Find("c", 0xFFFFFFFFu), 5);
  EXPECT_EQ(twice.FindLast("bc"), 4);
  EXPECT_EQ(twice.FindLastFrom("bc", 3), 1);
  EXPECT_EQ(twice.Find("", 2), 2);
  EXPECT_EQ(twice.Find(nullptr, 0), -1);
  EXPECT_EQ(twice.FindLast(nullptr), 5);
  UTF8String empty;
  EXPECT_EQ(empty.Find("a", 0), -1);
  EXPECT_EQ(empty.FindLast("a"), -1);
  EXPECT_EQ(empty.FindLastFrom("", 0), -1);
  UTF8String accented("h\xC3\xA9llo");
  EXPECT_EQ(accented.Find("l", 0), 2);  // a character index, not a byte offset
}

TEST(UTF8String, Substrings) {
  UTF8String word("h\xC3\xA9llo");
  EXPECT_EQ(word.substr(1, 3), UTF8String("\xC3\xA9ll"));
  EXPECT_EQ(UTF8String("h\xC3\xA9llo").substr(1, -1), UTF8String("\xC3\xA9llo"));  // index never built
  EXPECT_EQ(word.substr(2, 0), UTF8String());
  EXPECT_EQ(word.substr(3, 10), UTF8String("lo"));
  EXPECT_STREQ(word[1], "\xC3\xA9llo");
  UTF8String target("old");
  EXPECT_EQ(target.AssignSubString(word, 0, 2), UTF8String("h\xC3\xA9"));
  EXPECT_EQ(target, UTF8String("h\xC3\xA9"));
  target.AssignSubString(target, 1, 1);  // from itself
  EXPECT_EQ(target, UTF8String("\xC3\xA9"));
}

TEST(UTF8String, AppendingAndPushBack) {
  UTF8String s("ab");
  s += s;
  EXPECT_EQ(s, UTF8String("abab"));
  EXPECT_EQ(s + UTF8String("c"), UTF8String("ababc"));
  const UTF8String& same = s;  // through a reference, as a self-assignment happens in real code
  s = same;
  EXPECT_EQ(s, UTF8String("abab"));
  // Appended to itself across a growth of its block (101 bytes with the NUL, 128 allocated).
  const std::string hundred(100, 'h');
  UTF8String grown(hundred);
  grown += grown;
  EXPECT_EQ(grown, UTF8String(hundred + hundred));
  EXPECT_EQ(grown.GetByteLength(), 200);

  UTF8String built("\xC3\xA9");
  EXPECT_EQ(built.Find("", 0), 0);  // builds the index
  built.push_back('x');
  built.push_back(0);  // refused: a NUL would cut the text
  EXPECT_EQ(built.GetByteLength(), 3);
  EXPECT_STREQ(built[1], "x");
  EXPECT_EQ(built.Find("x", 0), 1);
  UTF8String fresh;
  fresh.push_back('a');
  fresh.push_back('b');
  EXPECT_STREQ(fresh[1], "b");
  EXPECT_EQ(fresh.length(), 2);
  fresh.clear();
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(fresh.GetByteLength(), 0);
}

TEST(UTF8String, ToStringAndLineEndings) {
  EXPECT_STREQ(ToString(0).c_str(), "0");
  EXPECT_STREQ(ToString(-42).c_str(), "-42");
  EXPECT_STREQ(ToString(-2147483647 - 1).c_str(), "-2147483648");
  EXPECT_EQ(GetLineEnding(kLineEndingType_CRLF), "\r\n");
  EXPECT_EQ(GetLineEnding(kLineEndingType_CR), "\r");
  EXPECT_EQ(GetLineEnding(kLineEndingType_LF), "\n");

  QOR::Test::LogCapture log;
  EXPECT_EQ(GetLineEnding(kLineEndingType_NONE), "");
  EXPECT_EQ(log.Count("ASSERT FAILED: line_ending_type != kLineEndingType_NONE"), 1u);
  EXPECT_EQ(log.Count("ASSERT FAILED: false && \"unknown line ending type\""), 1u);
  log.Clear();
  EXPECT_EQ(GetLineEnding(3), "");
  EXPECT_EQ(log.Entries().size(), 1u);
}

TEST(UTF8String, UTF16RoundTrips) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
    std::u16string back;
  };
  const Case cases[] = {
      {u"abc", "abc", u"abc"},
      {u"\u00E9", "\xC3\xA9", u"\u00E9"},
      {u"\U0001F600", "\xF0\x9F\x98\x80", u"\U0001F600"},       // surrogate pair
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx", u"\uFFFDx"},  // lone surrogate
  };
  for (const Case& c : cases) {
    UTF8String text(c.utf16.c_str());
    EXPECT_EQ(std::string(text.c_str()), c.utf8);
    const char16_t* out = nullptr;
    ASSERT_EQ(text.GetUTF16(&out), 0);
    EXPECT_EQ(std::u16string(out), c.back);
  }
}

TEST(UTF8String, InvalidUTF8BecomesReplacementCharacters) {
  UTF8String text("a\xFF" "b\xC3");
  const char16_t* out = nullptr;
  ASSERT_EQ(text.GetUTF16(&out), 0);
  EXPECT_EQ(std::u16string(out), u"a\uFFFDb\uFFFD");
}

TEST(UTF8String, NullUTF16InputLogsAndGivesTheEmptyText) {
  QOR::Test::LogCapture log;
  UTF8String text(static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(log.Count("QORFoundation: ERROR_INVALID_PARAMETER"), 1u);
}

// The one decoder behind validation and the UTF-16 conversion: well-formed sequences only.
TEST(UTF8Validation, DecodesWellFormedSequencesAndMeasuresInvalidPrefixes) {
  struct Case {
    const char* bytes;
    size_t length;     // 0: invalid
    char32_t decoded;  // when valid
    size_t skip;       // when invalid
  };
  const Case cases[] = {
      {"A", 1, U'A', 0},
      {"\xC3\xA9", 2, 0xE9, 0},
      {"\xE2\x82\xAC", 3, 0x20AC, 0},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 0},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 0},
      {"\x80", 0, 0, 1},               // a stray continuation byte
      {"\xC0\xAF", 0, 0, 1},           // overlong lead
      {"\xE0\x80\xAF", 0, 0, 1},       // overlong three-byte form
      {"\xED\xA0\x80", 0, 0, 1},       // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1},   // past U+10FFFF
      {"\xE2\x82", 0, 0, 2},           // cut off by the NUL
      {"\xF0\x9F\x98" "A", 0, 0, 3},  // cut off by an ASCII byte
      {"\xFF", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    char32_t decoded = 0;
    size_t skip = 0;
    const size_t length =
        DecodeUTF8Sequence(reinterpret_cast<const UInt8*>(c.bytes), &decoded, &skip);
    EXPECT_EQ(length, c.length);
    if (c.length > 0) {
      EXPECT_EQ(decoded, c.decoded);
    } else {
      EXPECT_EQ(skip, c.skip);
    }
  }
}

TEST(UTF8Validation, WholeTexts) {
  EXPECT_TRUE(IsValidUTF8(""));
  EXPECT_TRUE(IsValidUTF8("plain"));
  EXPECT_TRUE(IsValidUTF8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUTF8(nullptr));
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xC3", "a\x80", "ok\xE2\x82"}) {
    EXPECT_FALSE(IsValidUTF8(bad)) << bad;
  }
}

}  // namespace
}  // namespace QOR
