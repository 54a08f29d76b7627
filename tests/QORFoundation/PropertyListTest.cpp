// The property-list byte format and everything that reads it: type tests, getters, navigation,
// counts, the index cache, equality, the validator, the C table and the object layout.
#include "PropertyList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Latch.h"
#include "LogCapture.h"
#include "PropertyListTestSupport.h"

namespace QOR {
namespace {

using Test::Golden;
using Test::M;

// The request template "Name%SpFeatureUID%s" with "Ingest" and "a", byte by byte.
const std::vector<UInt8> kFeatureRequest = {
    0x05, 0x91, 0xAE, 0x74, 0x05, 0x00, 0x00, 0x00, 'N',  'a',  'm',  'e',  0x00,
    0x04, 0x91, 0xAE, 0x74, 0x07, 0x00, 0x00, 0x00, 'I',  'n',  'g',  'e',  's',
    't',  0x00, 0x05, 0x91, 0xAE, 0x74, 0x0C, 0x00, 0x00, 0x00, 'p',  'F',  'e',
    'a',  't',  'u',  'r',  'e',  'U',  'I',  'D',  0x00, 0x04, 0x91, 0xAE, 0x74,
    0x02, 0x00, 0x00, 0x00, 'a',  0x00};

// One property of every kind the type tests know, at known offsets.
struct AllKinds {
  // The bytes come to 175. W appends a 32-bit word and Text a string with its NUL, so each
  // one-letter name record takes 10 bytes.
  Golden g;
  SInt32 node, int32, uint32, string, binary, dbl, boolean, int64;
  // Each position is taken before the name is written, so it points at the name record and the
  // value record lies 10 bytes further on. The reading functions accept such a pointer and step
  // over the name themselves.
  AllKinds() {
    node = g.size();
    // The node's size of 8 counts the SInt32 inside it but neither its own header nor the level
    // end that closes it.
    g.W(M + 5).W(2).Text("n").W(M + 0).W(8).W(M + 2).W(-7).W(M + 9).W(0xAAAABBBB);
    int32 = g.size();
    // The same bits as in the UInt32 below: -7 when signed, 4294967289 when not. Only the type
    // code tells them apart.
    g.W(M + 5).W(2).Text("i").W(M + 2).W(0xFFFFFFF9u);
    uint32 = g.size();
    g.W(M + 5).W(2).Text("u").W(M + 3).W(0xFFFFFFF9u);
    string = g.size();
    g.W(M + 5).W(2).Text("s").W(M + 4).W(4).Text("abc");
    binary = g.size();
    g.W(M + 5).W(2).Text("b").W(M + 6).W(3).Byte(1).Byte(2).Byte(3);
    dbl = g.size();
    // Eight-byte values are stored low word first, which makes this 0x3FF8000000000000.
    g.W(M + 5).W(2).Text("d").W(M + 8).W(0).W(0x3FF80000u);  // 1.5
    boolean = g.size();
    g.W(M + 5).W(2).Text("z").W(M + 10).W(1);
    int64 = g.size();
    g.W(M + 5).W(2).Text("j").W(M + 11).W(0).W(0x80000000u);  // INT64_MIN
  }
};

TEST(PropertyListFormat, HandWrittenRequestReadsBack) {
  PropertyList list(kFeatureRequest.data(), static_cast<SInt32>(kFeatureRequest.size()));
  EXPECT_EQ(list.GetSize(), 58);
  EXPECT_EQ(list.GetMagic(), M);
  EXPECT_FALSE(list.OwnsData());
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindName("Name"), 0);
  // The first property takes 13 bytes for its name and 15 for its string, so the second starts at
  // 28.
  EXPECT_EQ(list.FindName("pFeatureUID"), 28);
  // A prefix of a stored name must not match, nor one that differs only in case.
  EXPECT_EQ(list.FindName("Nam"), -1);
  EXPECT_EQ(list.FindName("name"), -1);
  const char* text = nullptr;
  ASSERT_TRUE(list.GetString(28, &text));
  EXPECT_STREQ(text, "a");
  SInt32 stored = 0;
  ASSERT_TRUE(list.GetName(28, &text, &stored));
  EXPECT_STREQ(text, "pFeatureUID");
  // Eleven letters and the NUL.
  EXPECT_EQ(stored, 12);
  EXPECT_EQ(list.__skip_name(0), 13);
  EXPECT_EQ(list.__next(0), 28);
  EXPECT_EQ(list.__next(28), 58);
  // At the end of the data __next stays where it is, so a walk that compares against the size
  // stops.
  EXPECT_EQ(list.__next(58), 58);
  EXPECT_EQ(list.GetChild(0, 1), 28);
  EXPECT_TRUE(PropertyList::IsValidPropertyListData(kFeatureRequest.data(), 58, nullptr, nullptr));
}

TEST(PropertyListFormat, TypeTestsAnswerOnlyForTheirKind) {
  AllKinds k;
  PropertyList list(k.g.bytes.data(), k.g.size());
  const SInt32 pointers[] = {k.node, k.int32, k.uint32, k.string, k.binary, k.dbl, k.boolean, k.int64};
  // The order of the pointers must match the order of the type tests below, since i stands for the
  // kind that should answer.
  for (size_t i = 0; i < 8; ++i) {
    const SInt32 p = pointers[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(list.IsNode(p), i == 0);
    EXPECT_EQ(list.IsInt32(p), i == 1);
    EXPECT_EQ(list.IsUInt32(p), i == 2);
    EXPECT_EQ(list.IsString(p), i == 3);
    EXPECT_EQ(list.IsBinary(p), i == 4);
    EXPECT_EQ(list.IsDouble(p), i == 5);
    EXPECT_EQ(list.IsBool(p), i == 6);
    EXPECT_EQ(list.IsInt64(p), i == 7);
  }
  EXPECT_EQ(list.Count(), 8);
  // Adds 10 for the name and 8 for the node header, which gives the first position inside the
  // node, here 18. Level functions take such a content position, not the node's own pointer.
  EXPECT_EQ(list.CountChildren(k.node + 10 + 8), 1);  // the node's content
}

TEST(PropertyListFormat, GettersReadValuesAndLeaveOutputsAloneOnMismatch) {
  AllKinds k;
  PropertyList list(k.g.bytes.data(), k.g.size());
  SInt32 i32 = 99;
  UInt32 u32 = 99;
  SInt64 i64 = 99;
  Float64 dbl = 99.0;
  bool boolean = false;
  const char* text = nullptr;
  const void* bytes = nullptr;
  SInt32 size = 0;
  ASSERT_TRUE(list.GetInt32(k.int32, &i32));
  EXPECT_EQ(i32, -7);
  ASSERT_TRUE(list.GetUInt32(k.uint32, &u32));
  EXPECT_EQ(u32, 0xFFFFFFF9u);
  ASSERT_TRUE(list.GetInt64(k.int64, &i64));
  EXPECT_EQ(i64, INT64_MIN);
  ASSERT_TRUE(list.GetDouble(k.dbl, &dbl));
  EXPECT_EQ(dbl, 1.5);
  ASSERT_TRUE(list.GetBool(k.boolean, &boolean));
  EXPECT_TRUE(boolean);
  ASSERT_TRUE(list.GetString(k.string, &text));
  EXPECT_STREQ(text, "abc");
  // The string is handed out in place, not copied, so the pointer lasts only as long as the list's
  // bytes stay where they are.
  EXPECT_EQ(static_cast<const void*>(text), list.GetData() + k.string + 10 + 8);
  ASSERT_TRUE(list.GetBinary(k.binary, &bytes, &size));
  EXPECT_EQ(size, 3);
  EXPECT_EQ(static_cast<const UInt8*>(bytes)[2], 3);

  // Each getter is now pointed at a value of a near relative: signed against unsigned, and SInt64
  // against double, which are equally long. A getter that looked only at the length would
  // overwrite these values.
  i32 = 42;
  u32 = 42;
  i64 = 42;
  dbl = 42.0;
  text = "kept";
  EXPECT_FALSE(list.GetInt32(k.uint32, &i32));
  EXPECT_FALSE(list.GetUInt32(k.int32, &u32));
  EXPECT_FALSE(list.GetInt64(k.dbl, &i64));
  EXPECT_FALSE(list.GetDouble(k.int64, &dbl));
  EXPECT_FALSE(list.GetString(k.binary, &text));
  EXPECT_FALSE(list.GetBinary(k.string, &bytes, &size));
  EXPECT_EQ(i32, 42);
  EXPECT_EQ(u32, 42u);
  EXPECT_EQ(i64, 42);
  EXPECT_EQ(dbl, 42.0);
  EXPECT_STREQ(text, "kept");
}

TEST(PropertyListFormat, PointersOutsideTheDataAssertAndMissingDoesNot) {
  PropertyList list(kFeatureRequest.data(), 58);
  QOR::Test::LogCapture capture;
  SInt32 value = 0;
  EXPECT_FALSE(list.IsString(-1));
  EXPECT_FALSE(list.GetInt32(-1, &value));
  // -1 is what the lookups answer for "not there", so it can be passed straight on to a reader
  // without a log line.
  EXPECT_TRUE(capture.Entries().empty());
  EXPECT_FALSE(list.IsString(59));
  EXPECT_FALSE(list.IsString(-2));
  EXPECT_FALSE(list.IsString(58));  // at the end: nothing there, but inside the range
  const std::vector<std::string> texts = capture.Texts();
  // Only 59 and -2 are logged. The end position 58 is allowed, although nothing can be read there.
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) {
    // Compares only the start of the text, so the line number that follows the file name may
    // change freely.
    EXPECT_EQ(text.rfind("QORFoundation: ASSERT FAILED: pointer >= 0 && pointer <= mDataUsed -> (PropertyListRecords.cpp, ", 0), 0u)
        << text;
  }
}

TEST(PropertyListFormat, EmptyNodeHasNoChildrenAndHidesWhatFollowsIt) {
  Golden g;
  // The node is 26 bytes with its name and level end: 10 + 8 + 0 + 8. Its content position, 18, is
  // the level end itself.
  g.W(M + 5).W(2).Text("n").W(M + 0).W(0).W(M + 9).W(0xAAAABBBB);
  g.W(M + 5).W(2).Text("x").W(M + 2).W(7);
  PropertyList list(g.bytes.data(), g.size());
  const SInt32 content = 10 + 8;
  EXPECT_EQ(list.CountChildren(content), 0);
  // The search has to stop at the level end; x is there, but one level up, at 26.
  EXPECT_EQ(list.FindNameFrom("x", content), -1);
  EXPECT_EQ(list.GetChild(content, 0), -1);
  EXPECT_EQ(list.GetLevelEnd(content), content);
  EXPECT_EQ(list.FindName("x"), 26);
  EXPECT_EQ(list.Count(), 2);
}

TEST(PropertyListFormat, NavigationInsideNestedNodes) {
  Golden g;  // a { b { i=1 } s="t" } c=2
  // a starts at 0 with its content at 18. Its size of 64 runs to its level end at 82: 18 bytes of
  // b's name and header, 18 of content, 8 of level end and 20 for s.
  g.W(M + 5).W(2).Text("a").W(M + 0).W(64);
  // b starts at 18, with its header at 28 and its content at 36. The 18 bytes of i end at 54,
  // where b's level end stands.
  g.W(M + 5).W(2).Text("b").W(M + 0).W(18).W(M + 5).W(2).Text("i").W(M + 2).W(1).W(M + 9).W(1);
  g.W(M + 5).W(2).Text("s").W(M + 4).W(2).Text("t");
  g.W(M + 9).W(0xAAAABBBB);
  g.W(M + 5).W(2).Text("c").W(M + 2).W(2);
  ASSERT_TRUE(PropertyList::IsValidPropertyListData(g.bytes.data(), g.size(), nullptr, nullptr));
  PropertyList list(g.bytes.data(), g.size());
  const SInt32 aContent = 18;
  const SInt32 bContent = 36;
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.CountChildren(aContent), 2);
  EXPECT_EQ(list.CountChildren(bContent), 1);
  EXPECT_EQ(list.FindNameFrom("s", aContent), 62);
  EXPECT_EQ(list.FindNameFrom("i", aContent), -1);  // only the level itself is searched
  EXPECT_EQ(list.FindNameFrom("i", bContent), 36);
  EXPECT_EQ(list.FindName("c"), 90);
  EXPECT_EQ(list.GetLevelEnd(bContent), 54);
  // Asked from any property, the answer is the end of the level holding it. At the top, where no
  // level end record stands, it is the size of the data, 108.
  EXPECT_EQ(list.GetLevelEnd(62), 82);
  EXPECT_EQ(list.GetLevelEnd(90), 108);
  std::vector<SInt32> enclosing;
  ASSERT_TRUE(list.__get_enclosing_containers(46, &enclosing));  // i's value record
  // The answers are the positions of the node records, 10 and 28, not those of their names at 0
  // and 18.
  EXPECT_EQ(enclosing, (std::vector<SInt32>{10, 28}));
  ASSERT_TRUE(list.__get_enclosing_containers(82, &enclosing));  // a's level end
  // A level end still counts as inside the node it closes.
  EXPECT_EQ(enclosing, (std::vector<SInt32>{10}));
  EXPECT_FALSE(list.__get_enclosing_containers(109, &enclosing));
  EXPECT_EQ(list.GetChild(aContent, 1), 62);
  EXPECT_EQ(list.GetChild(aContent, 2), -1);
  // A negative index is answered with -1, not counted backwards.
  EXPECT_EQ(list.GetChild(aContent, -1), -1);
  EXPECT_EQ(list.GetChild(0, 1), 90);
}

TEST(PropertyListFormat, BareNamesAreProperties) {
  Golden g;  // bare "v", w=1, node { bare "x" }, trailing bare "t"
  g.W(M + 5).W(2).Text("v");
  g.W(M + 5).W(2).Text("w").W(M + 2).W(1);
  // n starts at 28, its content at 46. The node's size of 10 is exactly the bare name x.
  g.W(M + 5).W(2).Text("n").W(M + 0).W(10).W(M + 5).W(2).Text("x").W(M + 9).W(0xAAAABBBB);
  g.W(M + 5).W(2).Text("t");
  PropertyList list(g.bytes.data(), g.size());
  EXPECT_EQ(list.Count(), 4);
  // v is followed by another name and so has no value; the step covers its 10 bytes alone.
  EXPECT_EQ(list.__next(0), 10);
  EXPECT_EQ(list.FindName("w"), 10);
  EXPECT_EQ(list.FindName("n"), 28);
  const SInt32 content = 28 + 10 + 8;
  EXPECT_EQ(list.CountChildren(content), 1);
  // What follows x is the level end, which must not be taken for its value, or the walk would
  // leave the node.
  EXPECT_EQ(list.__next(content), content + 10);  // stays inside the node
  EXPECT_EQ(list.FindName("t"), 64);
  EXPECT_EQ(list.__next(64), g.size());
  EXPECT_EQ(list.GetChild(0, 3), 64);
  const char* text = nullptr;
  SInt32 stored = 0;
  EXPECT_TRUE(list.GetName(64, &text, &stored));
  // t is the last thing in the data, so there is no value record whose type could be tested.
  EXPECT_FALSE(list.IsString(64));
}

TEST(PropertyListFormat, MagicZeroBlockReadsLikeTheSystemMagic) {
  std::vector<UInt8> twin = kFeatureRequest;
  // The type words are stored low byte first: the first byte is the code and the three after it
  // are the magic.
  for (size_t at : {0u, 13u, 28u, 48u}) {  // clear the magic of every type word
    twin[at + 1] = 0;
    twin[at + 2] = 0;
    twin[at + 3] = 0;
  }
  PropertyList list(twin.data(), static_cast<SInt32>(twin.size()));
  EXPECT_EQ(list.GetMagic(), 0u);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindName("pFeatureUID"), 28);
  const char* text = nullptr;
  // The list takes its magic from its first bytes, so the getters compare type words without it.
  ASSERT_TRUE(list.GetString(0, &text));
  EXPECT_STREQ(text, "Ingest");
  EXPECT_TRUE(PropertyList::IsValidPropertyListData(twin.data(), 58, nullptr, nullptr));
  PropertyList system(kFeatureRequest.data(), 58);
  // Both lists read alike, but their type words differ in three bytes each.
  EXPECT_FALSE(list == system);  // equality is byte equality
}

TEST(PropertyListFormat, EqualityIgnoresOnlyTrailingLevelEnds) {
  Golden base;
  // The node is left open, as in a list still being built, so a level end after it adds no
  // content.
  base.W(M + 5).W(2).Text("n").W(M + 0).W(8).W(M + 2).W(1);
  struct Case {
    const char* what;
    std::vector<UInt32> tail;
    bool equal;
  };
  const Case cases[] = {
      {"nothing more", {}, true},
      {"one level end", {M + 9, 0xAAAABBBB}, true},
      {"two level ends", {M + 9, 0xAAAABBBB, M + 9, 0}, true},
      {"level end with another reserved word", {M + 9, 0x12345678}, true},
      {"an SInt32", {M + 2, 0}, false},
      {"a level end, then an SInt32", {M + 9, 0xAAAABBBB, M + 2, 0}, false},
      {"half a level end", {M + 9}, false},
  };
  PropertyList shorter(base.bytes.data(), base.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Golden longer = base;
    for (UInt32 word : c.tail) longer.W(word);
    // The cases try level ends with different reserved words; that word takes no part in the
    // comparison.
    PropertyList other(longer.bytes.data(), longer.size());
    EXPECT_EQ(shorter == other, c.equal);
    // The longer list stands on either side in turn, since the extra tail may belong to either
    // operand.
    EXPECT_EQ(other == shorter, c.equal);
    EXPECT_EQ(shorter != other, !c.equal);
  }
  Golden different = base;
  // Changes the top byte of the SInt32, making 1 into 0x09000001, with the size unchanged.
  different.bytes.back() = 9;
  EXPECT_FALSE(shorter == PropertyList(different.bytes.data(), different.size()));
  EXPECT_TRUE(PropertyList() == PropertyList());
}

TEST(PropertyListValidator, ReportsEachFaultWithItsMessage) {
  struct Case {
    const char* what;
    std::vector<UInt8> bytes;
    bool valid;
    const char* message;
    SInt32 okBytes;
  };
  // Builds each case from whole words; cases that need single bytes are put together separately
  // below.
  auto words = [](std::initializer_list<UInt32> list) {
    Golden g;
    for (UInt32 w : list) g.W(w);
    return g.bytes;
  };
  Golden unterminated;
  // The size of 2 covers both letters, so the record is complete but has no room for a NUL.
  unterminated.W(M + 4).W(2).Byte('a').Byte('b');
  Golden zeroSizedName;
  // Even an empty name stores its NUL, so a size of 0 can never be right.
  zeroSizedName.W(M + 5).W(0);
  std::vector<UInt8> trailing = words({M + 2, 1});
  // Eight good bytes and one more: too few for another record, so the fault is reported at 8.
  trailing.push_back(0);
  // The last column is how far the data is good, usually the start of the faulty record. A wrong
  // node size shows when its level end is reached: a stored 12 against 8 actual bytes answers 16.
  // For a node that is never closed it shows only at the end of the data, and the answer is the
  // node's own start, 0.
  const Case cases[] = {
      {"3 bytes", {0, 1, 2}, false, "number of bytes to check is too small to do anything useful", 0},
      {"foreign magic", words({0x12345602, 1}), false, "magic number does match any of the allowed values", 0},
      {"code 13", words({M + 2, 1, M + 13, 0}), false, "type value out of range", 8},
      {"code 63", words({M + 63, 0}), false, "type value out of range", 0},
      {"below the magic", words({M + 2, 1, M - 1, 0}), false, "type value out of range", 8},
      {"string past the end", words({M + 4, 9, 0}), false, "unreasnable sizevalue fund", 0},
      {"negative size", words({M + 6, 0x80000000u}), false, "unreasnable sizevalue fund", 0},
      {"level end with reserved 0", words({M + 0, 8, M + 9, 0}), false,
       "wrong value for reserved field in level-end hidden property", 8},
      {"level end with 0xAAAABBBB", words({M + 0, 0, M + 9, 0xAAAABBBB}), true, nullptr, 16},
      {"level end with 1", words({M + 0, 0, M + 9, 1}), true, nullptr, 16},
      {"level end at top", words({M + 2, 1, M + 9, 0xAAAABBBB}), false, "level end without begin found", 8},
      {"node size 4 too large", words({M + 0, 12, M + 2, 1, M + 9, 0xAAAABBBB, M + 2, 0}), false,
       "actual size of container does not match stored size value", 16},
      {"node begun, never ended", words({M + 0, 8, M + 2, 1}), true, nullptr, 16},
      {"open node with a wrong size", words({M + 0, 0, M + 2, 1}), false,
       "actual size of container does not match stored size value", 0},
      {"string without NUL", unterminated.bytes, false, "string or name without terminating NUL found", 0},
      {"name of size 0", zeroSizedName.bytes, false, "string or name without terminating NUL found", 0},
      {"truncated SInt64", words({M + 11, 1}), false, "unreasnable sizevalue fund", 0},
      {"one trailing byte", trailing, false, "unreasnable sizevalue fund", 8},
      {"magic 0", words({2, 1, 0, 8, 3, 5, 9, 0xAAAABBBB}), true, nullptr, 32},
      {"second container kind", words({M + 1, 8, M + 2, 1, M + 9, 1}), true, nullptr, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither starting value is a possible answer, so a validator that forgets to set its outputs
    // is noticed.
    SInt32 okBytes = -5;
    UTF8String error("untouched");
    const bool valid = PropertyList::IsValidPropertyListData(
        c.bytes.data(), static_cast<SInt32>(c.bytes.size()), &okBytes, &error);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(okBytes, c.okBytes);
    if (c.message != nullptr) {
      // Messages are compared letter for letter; a change to their wording has to be made here
      // too.
      EXPECT_STREQ(error.c_str(), c.message);
    }
  }
  EXPECT_FALSE(PropertyList::IsValidPropertyListData(nullptr, 8, nullptr, nullptr));
}

TEST(PropertyListValidator, NeverLogs) {
  QOR::Test::LogCapture capture;
  Golden g;
  // Code 40 makes other readers log an unknown type, but judging foreign bytes is the validator's
  // job, so it stays silent.
  g.W(M + 40).W(1);
  EXPECT_FALSE(PropertyList::IsValidPropertyListData(g.bytes.data(), g.size(), nullptr, nullptr));
  EXPECT_TRUE(capture.Entries().empty());
}

TEST(PropertyListFormat, UnknownCodeIsLoggedWhenItsLengthIsAsked) {
  QOR::Test::LogCapture capture;
  Golden g;
  g.W(M + 20).W(0).W(M + 2).W(5);
  PropertyList list(g.bytes.data(), g.size());
  EXPECT_EQ(list.__get_size_for_type(M + 2), 4);
  EXPECT_EQ(list.__get_size_for_type(M + 11), 8);
  // -1 stands for a kind whose length is in the record's own size word, here a binary.
  EXPECT_EQ(list.__get_size_for_type(M + 6), -1);
  EXPECT_TRUE(capture.Entries().empty());
  // The unknown record says size 0, so its 8 header bytes are stepped over and the SInt32 after it
  // stays reachable.
  EXPECT_EQ(list.__next(0), 8);  // treated as sized
  EXPECT_TRUE(capture.Contains("QORFoundation: unknown type in __get_size_for_type -> (PropertyListRecords.cpp, "));
  // The answer for an unknown code is the same -1 as for a sized one; only the log line tells them
  // apart.
  EXPECT_EQ(list.__get_size_for_type(M + 14), -1);
}

// ---- Index cache ----------------------------------------------------------------------------

// Builds a random valid list and records, for every level start, the positions of its properties
// as they were written.
struct RandomList {
  PropertyList list;
  // One entry per node, plus the top level in front. The first number is where the level's content
  // starts, which is the pointer GetChild and CountChildren take.
  std::vector<std::pair<SInt32, std::vector<SInt32>>> levels;

  // The seed fixes the whole sequence of choices, so a failing seed can be run again with the same
  // list.
  explicit RandomList(unsigned seed, SInt32 minimumSize) {
    std::mt19937 random(seed);
    levels.push_back({0, {}});
    // Holds indexes into levels, not pointers, because adding a level can move the vector's
    // elements.
    std::vector<size_t> open = {0};
    SInt32 counter = 0;
    bool lastWasBareName = false;
    // Goes on past the minimum size until every node is closed, as the recorded levels assume
    // finished nodes.
    while (list.GetSize() < minimumSize || open.size() > 1) {
      const unsigned choice = random() % 10;
      // Once the list is large enough only this branch runs, closing one node per turn. At the top
      // level a choice of 0 falls through to a plain SInt32 instead.
      if (list.GetSize() >= minimumSize || (choice == 0 && open.size() > 1)) {
        list.EndNode();
        open.pop_back();
        // After a level end the next value cannot belong to the bare name before it, so it may go
        // unnamed again.
        lastWasBareName = false;
        continue;
      }
      // A bare name names what follows it unless that is named itself.
      levels[open.back()].second.push_back(list.GetSize());
      const std::string name = "k" + std::to_string(counter++);
      // An unnamed value right after a bare name would be read as that name's value, and the two
      // recorded properties would count as one.
      const bool named = lastWasBareName || random() % 3 != 0;
      lastWasBareName = choice == 6;
      switch (choice) {
        case 1:
        case 2:
          if (named) list.BeginNodeNamed(name.c_str()); else list.BeginNode();
          // The size right after the header is written is where the node's content begins.
          levels.push_back({list.GetSize(), {}});
          open.push_back(levels.size() - 1);
          break;
        case 3:
          // A null name adds the string without one; the SInt64 and SInt32 cases below rely on the
          // same.
          list.AddStringNamed(named ? name.c_str() : nullptr, std::string(random() % 20, 'x').c_str());
          break;
        case 4:
          // Lengths run from 0 to 4, so empty binaries occur with a name as well as without.
          if (named) list.AddBinary(name.c_str(), "bytes", static_cast<SInt32>(random() % 5));
          else list.AddEmptyBinary();
          break;
        case 5:
          list.AddInt64Named(named ? name.c_str() : nullptr, counter);
          break;
        case 6:
          list.AddName(name.c_str());  // a bare name
          break;
        default:
          list.AddInt32Named(named ? name.c_str() : nullptr, counter);
          break;
      }
    }
  }
};

TEST(PropertyListIndexCache, CachedAndWalkedLookupsAgreeOnRandomLists) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // The sizes run from at least 697 to at least 2540 bytes, all above the cache threshold of
    // 512.
    RandomList random(seed, 600 + 97 * static_cast<SInt32>(seed));
    PropertyList& list = random.list;
    ASSERT_GT(list.GetSize(), 512);
    ASSERT_TRUE(PropertyList::IsValidPropertyListData(list.GetData(), list.GetSize(), nullptr, nullptr));
    for (const auto& level : random.levels) {
      const std::vector<SInt32>& expected = level.second;
      const SInt32 count = static_cast<SInt32>(expected.size());
      EXPECT_EQ(list.CountChildren(level.first), count);
      // Includes -1 and the count itself, which have to be refused by the cached lookup too.
      for (SInt32 i = -1; i <= count; ++i) {
        const SInt32 answer = list.GetChild(level.first, i);
        EXPECT_EQ(answer, i >= 0 && i < count ? expected[static_cast<size_t>(i)] : -1);
      }
      EXPECT_TRUE(list.HasIndexCache());
      // The mark is the size for which the cache was built; equal to the list's size, it says that
      // the cache stands for the present bytes.
      EXPECT_EQ(list.GetCacheMark(), list.GetSize());
      // From a property that starts no level the lookup walks: it must give the same answers.
      for (SInt32 k = 1; k < count; k += 3) {
        for (SInt32 j = 0; k + j <= count; ++j) {
          const SInt32 walked = list.GetChild(expected[static_cast<size_t>(k)], j);
          // Counting starts at the given property: with k = 4, index 2 is the sixth later entry
          // expected[6], and the first index past the level answers -1.
          EXPECT_EQ(walked, k + j < count ? expected[static_cast<size_t>(k + j)] : -1);
        }
      }
    }
  }
}

TEST(PropertyListIndexCache, FollowsChangesAndIsDroppedBelowTheThreshold) {
  PropertyList list;
  list.AddStringNamed("long", std::string(300, 'a').c_str());
  // The string property takes 322 bytes, so the node's content starts at 344 and the finished list
  // has 592.
  list.BeginNodeNamed("array");
  for (SInt32 i = 0; i < 30; ++i) list.AddInt32(i);
  list.EndNode();
  const SInt32 array = list.FindName("array");
  const SInt32 content = list.__skip_name(array) + 8;
  ASSERT_GT(list.GetSize(), 512);
  // Unnamed SInt32 records take 8 bytes each, so child 3 lies 24 bytes into the content.
  EXPECT_EQ(list.GetChild(content, 3), content + 24);
  EXPECT_TRUE(list.HasIndexCache());
  EXPECT_EQ(list.GetCacheMark(), list.GetSize());

  // Appending moves nothing but grows the list: the next lookup sees the new property.
  list.AddInt32Named("tail", 1);
  EXPECT_EQ(list.GetChild(0, 2), list.FindName("tail"));
  EXPECT_EQ(list.GetCacheMark(), list.GetSize());

  // A longer string moves every property behind it.
  ASSERT_TRUE(list.SetString(0, std::string(320, 'b').c_str()));
  // The string grew by 20 bytes, so the level starts 20 further on. Positions kept from before the
  // change would point into the middle of records.
  EXPECT_EQ(list.GetChild(content + 20, 3), content + 20 + 24);
  EXPECT_EQ(list.GetChild(0, 1), array + 20);

  // Shrinking to 512 bytes or fewer drops the cache at the next lookup.
  ASSERT_TRUE(list.SetString(0, "short"));
  // The list is now 318 bytes long. The write itself leaves the cache in place; it is the next
  // lookup by index that gives it up.
  ASSERT_LE(list.GetSize(), 512);
  EXPECT_TRUE(list.HasIndexCache());
  const SInt32 shrunkArray = list.FindName("array");
  EXPECT_EQ(list.GetChild(0, 1), shrunkArray);
  EXPECT_FALSE(list.HasIndexCache());
  // -1 marks that there is no cache at all, which no list size can equal.
  EXPECT_EQ(list.GetCacheMark(), -1);
  // The last of the 30 children is still found by walking, 232 bytes into the content.
  EXPECT_EQ(list.GetChild(list.__skip_name(shrunkArray) + 8, 29), list.__skip_name(shrunkArray) + 8 + 29 * 8);
}

// Removing the whole tail leaves the used size where the change began: a cache that lists the
// removed properties must not pass for valid then.
TEST(PropertyListIndexCache, EmptyingTheOpenNodeAtTheEndForgetsItsChildren) {
  PropertyList list;
  // Long enough to keep the list above the threshold after the node has been emptied, so the cache
  // is not simply dropped for being too small.
  list.AddStringNamed("long", std::string(600, 'a').c_str());
  // No EndNode follows: with the node open, its content reaches to the end of the list, and
  // emptying it makes the size equal to the content position.
  list.BeginNodeNamed("array");
  for (SInt32 i = 0; i < 40; ++i) list.AddInt32(i);
  const SInt32 array = list.FindName("array");
  const SInt32 content = list.__skip_name(array) + 8;
  // Fills the cache with the children that are about to go.
  ASSERT_EQ(list.GetChild(content, 3), content + 24);
  ASSERT_TRUE(list.HasIndexCache());

  ASSERT_TRUE(list.ReplaceNodeContent(array, PropertyList()));
  ASSERT_EQ(list.GetSize(), content);
  ASSERT_GT(list.GetSize(), 512);
  EXPECT_EQ(list.CountChildren(content), 0);
  EXPECT_EQ(list.GetChild(content, 0), -1);
  EXPECT_EQ(list.GetChild(content, 3), -1);
  // The same question through cursors, which must also answer that nothing is there.
  EXPECT_EQ(list["array"][3].GetPointer(), -1);
  EXPECT_EQ(list.GetChild(0, 1), array);

  // Refilled, the node answers its new children.
  list.AddInt32(7);
  EXPECT_EQ(list.GetChild(content, 0), content);
  EXPECT_EQ(list.GetChild(content, 1), -1);
}

// Any number of threads may read one list while none changes it, also while their lookups by
// index build, rebuild or drop the index cache. ThreadSanitizer checks the build of this test.
TEST(PropertyListIndexCache, ConcurrentReadersOfOneListAgree) {
  // Enough entries to keep all the threads reading while the cache is being built.
  constexpr SInt32 kEntries = 10000;
  constexpr int kThreads = 8;
  // The states the first lookup can find: nothing to use, a cache for a shorter list, or a cache
  // that a list this small should no longer have.
  enum class Start { kNoCache, kStaleCache, kShrunkWithCache };
  for (const Start start : {Start::kNoCache, Start::kStaleCache, Start::kShrunkWithCache}) {
    SCOPED_TRACE(static_cast<int>(start));
    PropertyList list;
    list.AddStringNamed("Name", "readers");
    list.BeginNodeNamed("entries");
    // Twenty entries keep the last case under the threshold once its string is short again.
    const SInt32 entryCount = start == Start::kShrunkWithCache ? 20 : kEntries;
    for (SInt32 i = 0; i < entryCount; ++i) list.AddInt32Named(("e" + std::to_string(i)).c_str(), i);
    list.EndNode();
    if (start == Start::kStaleCache) {
      ASSERT_GE(list.GetChild(0, 1), 0);
      list.AddInt32Named("tail", -1);  // the cache stands, but no longer for these bytes
      ASSERT_LT(list.GetCacheMark(), list.GetSize());
    }
    if (start == Start::kShrunkWithCache) {
      // The 400 letters lift the list above the threshold so that the lookup builds a cache.
      // Shortening the string then leaves that cache standing on a small list, and the first
      // reader has to drop it.
      ASSERT_TRUE(list.SetString(list.__skip_name(0), std::string(400, 'r').c_str()));
      ASSERT_GE(list.GetChild(0, 1), 0);
      ASSERT_TRUE(list.HasIndexCache());
      ASSERT_TRUE(list.SetString(list.__skip_name(0), "short"));
      ASSERT_LE(list.GetSize(), kPropertyListIndexCacheThreshold);
    }
    const SInt32 content = list.__skip_name(list.FindName("entries")) + 8;
    // The expected pointers, stepped out by hand.
    std::vector<SInt32> expected;
    SInt32 at = content;
    // Stepping with __next needs no index, so the expected positions do not come from the cache
    // under test.
    for (SInt32 i = 0; i < entryCount; ++i, at = list.__next(at)) expected.push_back(at);

    // Through the const reference the threads can call only const members.
    const PropertyList& reader = list;
    // Releases the threads together, so that they all come upon the starting state at once.
    QOR::Test::Latch ready(kThreads);
    // Each thread counts in an element of its own, and the counts are read only after the joins,
    // so they need no lock.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.ArriveAndWait();
        int& wrong = mismatches[static_cast<size_t>(t)];
        // Each thread starts at another entry, so that they meet in different places.
        for (SInt32 k = 0; k < entryCount; ++k) {
          // With 10000 entries thread t starts at t * 1250, with 20 entries at t * 2, and wraps
          // around to cover them all.
          const SInt32 i = (k + t * (entryCount / kThreads)) % entryCount;
          if (reader.GetChild(content, i) != expected[static_cast<size_t>(i)]) ++wrong;
          SInt32 value = -2;
          // Index 1 is the entries node, behind Name; the value stored in each entry is its own
          // index.
          if (!reader.GetInt32(reader[1][i].GetPointer(), &value) || value != i) ++wrong;
        }
        // Lookups by name go on beside those by index, on every 97th entry and from a different
        // start in each thread.
        for (SInt32 i = t; i < entryCount; i += 97) {
          const std::string name = "e" + std::to_string(i);
          if (reader.FindNameFrom(name.c_str(), content) != expected[static_cast<size_t>(i)]) {
            ++wrong;
          }
          if (reader["entries"][name.c_str()].GetSInt32() != i) ++wrong;
        }
        // The stale case has the extra property tail at the top level.
        if (reader.GetChild(0, 0) != 0 || reader.Count() != (start == Start::kStaleCache ? 3 : 2)) {
          ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << t;
    if (start == Start::kShrunkWithCache) {
      EXPECT_FALSE(list.HasIndexCache());
    } else {
      // Whichever thread built it, the cache left behind must fit the list as it is now.
      EXPECT_TRUE(list.HasIndexCache());
      EXPECT_EQ(list.GetCacheMark(), list.GetSize());
    }
  }
}

// ---- Whole-list operations ------------------------------------------------------------------

TEST(PropertyListObject, HeadFieldsLieWhereTheCHeaderSays) {
  PropertyList list;
  list.AddInt32Named("x", 1);
  // Looks at the object through its bytes and copies the fields out, as a C caller using the
  // header's offsets would find them.
  const UInt8* object = reinterpret_cast<const UInt8*>(&list);
  UInt32 magic = 0;
  const UInt8* data = nullptr;
  SInt32 capacity = 0;
  SInt32 used = 0;
  std::memcpy(&magic, object + offsetof(PropertyListHead, magic), sizeof(magic));
  std::memcpy(&data, object + offsetof(PropertyListHead, data), sizeof(data));
  std::memcpy(&capacity, object + offsetof(PropertyListHead, capacity), sizeof(capacity));
  std::memcpy(&used, object + offsetof(PropertyListHead, dataUsed), sizeof(used));
  EXPECT_EQ(magic, M);
  EXPECT_EQ(data, list.GetData());
  EXPECT_EQ(object[offsetof(PropertyListHead, ownsData)], 1);
  EXPECT_EQ(capacity, list.GetCapacity());
  // Ten bytes for the name record and eight for the SInt32.
  EXPECT_EQ(used, 18);
  PropertyList view(list.GetData(), list.GetSize());
  EXPECT_EQ(reinterpret_cast<const UInt8*>(&view)[offsetof(PropertyListHead, ownsData)], 0);
}

TEST(PropertyListObject, ConstructionCopyAndMoveKeepTheirOwnTable) {
  PropertyList empty;
  EXPECT_EQ(empty.GetSize(), 0);
  EXPECT_EQ(empty.GetMagic(), M);
  EXPECT_TRUE(empty.OwnsData());
  EXPECT_TRUE(empty.IsEmpty());
  // The table leads back to its list through context. A copied or moved list must point to itself
  // there, or the table's functions would work on the other object.
  EXPECT_EQ(empty.GetSuite()->context, &empty);

  PropertyList view(kFeatureRequest.data(), 58);
  PropertyList copy(view);
  EXPECT_TRUE(copy.OwnsData());
  EXPECT_NE(copy.GetData(), view.GetData());
  // A copy of 58 bytes gets a block of 256, so a few additions fit without a new one.
  EXPECT_EQ(copy.GetCapacity(), 256);
  EXPECT_TRUE(copy == view);
  EXPECT_EQ(copy.GetSuite()->context, &copy);

  PropertyListSuite* suite = copy.GetSuite();
  EXPECT_EQ(suite->GetSize(suite), 58);
  EXPECT_EQ(suite->GetData(suite), copy.GetData());

  PropertyList moved(std::move(copy));
  EXPECT_EQ(moved.GetSuite()->context, &moved);
  EXPECT_EQ(moved.GetSize(), 58);
  EXPECT_EQ(copy.GetSize(), 0);  // NOLINT: the moved-from list is empty and usable
  // The emptied list must be able to take new data, not merely be destroyed.
  copy.AddInt32(1);
  EXPECT_EQ(copy.GetSize(), 8);
  // The table fetched earlier belongs to the list that was moved from, so it is asked for again
  // here.
  suite = moved.GetSuite();
  EXPECT_EQ(suite->GetSize(suite), 58);

  PropertyList assigned;
  assigned = moved;
  EXPECT_EQ(assigned.GetSuite()->context, &assigned);
  EXPECT_TRUE(assigned == moved);
  // Assignment takes over the bytes but must leave the target's own context in place.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.GetSuite()->context, &assigned);
  EXPECT_EQ(assigned.GetSize(), 58);
}

// Every table function runs in the C-boundary guard: whatever its body throws, the caller gets
// the table's failure answer and the log one line.
TEST(PropertyListObject, SuiteFunctionsCatchWhatTheirBodiesThrow) {
  // The probe is shared by all lists. Clearing it in a destructor covers the early return of a
  // failed ASSERT, after which later tests would otherwise still throw.
  struct ProbeReset {
    ~ProbeReset() { PropertyList::SetSuiteProbeForTesting(nullptr); }
  } reset;
  struct Case {
    const char* name;
    void (*probe)();
    const char* function;
    SInt64 expected;  // the pointer's value for GetData, else the answer
  };
  // Lambdas that capture nothing convert to the plain function pointers the probe takes.
  void (*const throwsBadAlloc)() = [] { throw std::bad_alloc(); };
  void (*const throwsOther)() = [] { throw std::runtime_error("boom"); };
  const Case cases[] = {
      {"bad_alloc", throwsBadAlloc, "GetData", 0},
      {"other", throwsOther, "GetData", 0},
      {"bad_alloc", throwsBadAlloc, "GetSize", 0},
      {"other", throwsOther, "GetSize", 0},
      {"bad_alloc", throwsBadAlloc, "SetData", kQorError_OutOfMemory},
      {"other", throwsOther, "SetData", kQorError_Failure},
  };
  PropertyList list("Name%s", "kept");
  // A deep copy, so that it still shows the old content if a failed call changes the list.
  const PropertyList before(list);
  PropertyListSuite* suite = list.GetSuite();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.name);
    QOR::Test::LogCapture capture;
    // Set just before the one call and cleared before the checks, so that only the table function
    // under test meets the exception.
    PropertyList::SetSuiteProbeForTesting(c.probe);
    SInt64 answer = -1;
    const std::string function = c.function;
    if (function == "GetData") {
      answer = reinterpret_cast<intptr_t>(suite->GetData(suite));
    } else if (function == "GetSize") {
      answer = suite->GetSize(suite);
    } else {
      answer = suite->SetData(suite, kFeatureRequest.data(), 58);
    }
    PropertyList::SetSuiteProbeForTesting(nullptr);
    EXPECT_EQ(answer, c.expected);
    ASSERT_EQ(capture.Texts().size(), 1u);
    EXPECT_EQ(capture.Texts()[0].rfind("QORFoundation: exception caught in PropertyListSuite::" +
                                           function + " -> (",
                                       0),
              0u)
        << capture.Texts()[0];
    // A SetData that fails by an exception must leave the old content untouched.
    EXPECT_TRUE(list == before);
  }
  // Without the probe the table answers as before.
  EXPECT_EQ(suite->GetData(suite), list.GetData());
  EXPECT_EQ(suite->GetSize(suite), list.GetSize());
}

TEST(PropertyListObject, SuiteSetDataCopiesAndRefusesShortData) {
  PropertyList list;
  PropertyListSuite* suite = list.GetSuite();
  std::vector<UInt8> bytes = kFeatureRequest;
  EXPECT_EQ(suite->SetData(suite, bytes.data(), 58), kQorError_NoError);
  // Changes the first letter of the string, at 13 + 8, in the caller's buffer; the list must go on
  // reading its own copy.
  bytes[21] = 'X';
  const char* text = nullptr;
  ASSERT_TRUE(list.GetString(0, &text));
  EXPECT_STREQ(text, "Ingest");
  EXPECT_TRUE(list.OwnsData());
  EXPECT_EQ(suite->SetData(suite, bytes.data(), 3), kQorError_InvalidParameter);
  // Refusing short data is not without effect: the old content is gone afterwards.
  EXPECT_EQ(list.GetSize(), 0);
  EXPECT_EQ(suite->SetData(nullptr, bytes.data(), 58), kQorError_InvalidParameter);
}

TEST(PropertyListObject, SetDataFromItsOwnBytes) {
  PropertyList list;
  list.AddInt32Named("a", 1);
  list.AddInt32Named("b", 2);
  // The second property alone, copied out of the block that SetData replaces.
  ASSERT_EQ(list.SetData(list.GetData() + 18, 18, true), kQorError_NoError);
  EXPECT_EQ(list.FindName("b"), 0);
  EXPECT_EQ(list.GetSize(), 18);
  // Wrapping bytes of the block that is about to be freed takes a copy instead.
  ASSERT_EQ(list.SetData(list.GetData() + 10, 8, false), kQorError_NoError);
  EXPECT_TRUE(list.OwnsData());
  SInt32 value = 0;
  EXPECT_TRUE(list.GetInt32(0, &value));
  EXPECT_EQ(value, 2);
}

TEST(PropertyListObject, MovingAViewOfItsOwnNodeIntoTheListCopiesIt) {
  PropertyList list("o%n%[a%ib%S%]t%i", 1, "text", 2);
  PropertyList view;
  ASSERT_TRUE(list["o"].GetNodeView(view));
  // The view points into the list's own block. Taking over its pointer while freeing that block
  // would leave the list on dead memory, so here a move has to copy.
  list = std::move(view);
  EXPECT_TRUE(list.OwnsData());
  EXPECT_EQ(list, PropertyList("a%ib%S", 1, "text"));
  EXPECT_STREQ(list["b"].GetString(), "text");
  EXPECT_EQ(view.GetSize(), 0);  // NOLINT: the moved-from list is empty and usable
  list.AddInt32Named("c", 3);
  EXPECT_EQ(list.Count(), 3);
}

TEST(PropertyListObject, SetDataWithoutBytesLeavesABlockToFill) {
  PropertyList list;
  // With no bytes given, the list gets a zero-filled block of that size and keeps the system magic
  // until it is told otherwise.
  ASSERT_EQ(list.SetData(nullptr, 58, true), kQorError_NoError);
  EXPECT_EQ(list.GetSize(), 58);
  EXPECT_EQ(list.GetMagic(), M);
  EXPECT_EQ(list.GetData()[57], 0);
  std::vector<UInt8> twin = kFeatureRequest;
  for (size_t at : {0u, 13u, 28u, 48u}) twin[at + 1] = twin[at + 2] = twin[at + 3] = 0;
  std::memcpy(list.GetWritableData(), twin.data(), 58);
  // Bytes written straight into the block do not change the magic the list remembers. Without this
  // call the lookup below would compare the type words with the wrong one.
  list.UpdateMagicFromData();
  EXPECT_EQ(list.GetMagic(), 0u);
  EXPECT_EQ(list.FindName("pFeatureUID"), 28);
  EXPECT_EQ(list.SetData(nullptr, 16, false), kQorError_InvalidParameter);  // nothing to wrap
  // The refused call leaves the list empty, without the block it had before.
  EXPECT_EQ(list.GetSize(), 0);
}

TEST(PropertyListObject, WrappingListsRefuseAssignmentAndClearing) {
  QOR::Test::LogCapture capture;
  PropertyList view(kFeatureRequest.data(), 58);
  PropertyList other;
  other.AddInt32(1);
  // A list that only wraps bytes does not own them, so it neither takes new content nor empties
  // itself; each of the two attempts logs one line.
  view = other;
  view.Clear();
  EXPECT_EQ(view.GetData(), kFeatureRequest.data());
  EXPECT_EQ(view.GetSize(), 58);
  EXPECT_EQ(capture.Count("QORFoundation: ASSERT FAILED: mMyData -> (PropertyList.cpp, "), 2u);
  // A size without a pointer is treated as no data.
  PropertyList nothing(nullptr, 12);
  EXPECT_EQ(nothing.GetSize(), 0);
  EXPECT_EQ(nothing.Count(), 0);
}

TEST(PropertyListObject, ClearEmptiesAnOwnedList) {
  PropertyList list(kFeatureRequest.data(), 58);
  PropertyList owned(list);
  owned.Clear();
  EXPECT_EQ(owned.GetSize(), 0);
  // Clear gives the block back as well, unlike ClearKeepingBlock, which holds on to it for a
  // refill.
  EXPECT_EQ(owned.GetData(), nullptr);
  EXPECT_TRUE(owned.IsEmpty());
  // The magic returns to the system one, so that what is added next is written with it.
  EXPECT_EQ(owned.GetMagic(), M);
  owned.AddInt32(3);
  EXPECT_EQ(owned.Count(), 1);
}

TEST(PropertyListObject, RefillsOfTheSameSizeReuseTheBlock) {
  // A list emptied with its block kept and refilled by assignment or a copying SetData takes the
  // bytes into that block when a fresh one would have its size; else it gets a fresh block.
  std::vector<uint8_t> big(1 << 20, 0);
  PropertyList source;
  source.AddBinary("b", big.data(), static_cast<SInt32>(big.size()));
  PropertyList target(source);
  // Address and capacity are kept to show later that the very same block was used again.
  const UInt8* block = target.GetData();
  const SInt32 capacity = target.GetCapacity();

  // To the readers the list is now empty, though its block is still allocated.
  target.ClearKeepingBlock();
  EXPECT_EQ(target.GetSize(), 0);
  EXPECT_TRUE(target.IsEmpty());
  EXPECT_EQ(target.GetMagic(), M);
  target = source;
  EXPECT_EQ(target.GetData(), block);
  EXPECT_EQ(target.GetCapacity(), capacity);
  EXPECT_TRUE(target == source);

  target.ClearKeepingBlock();
  ASSERT_EQ(target.SetData(source.GetData(), source.GetSize(), true), kQorError_NoError);
  EXPECT_EQ(target.GetData(), block);
  EXPECT_TRUE(target == source);

  // A small list does not keep a block of another size.
  PropertyList small("k%i", 1);
  target = small;
  // Otherwise a list of a few bytes would go on holding more than a megabyte.
  EXPECT_NE(target.GetCapacity(), capacity);
  EXPECT_TRUE(target == small);

  // A view of the list's own first node, assigned in place, moves the bytes correctly.
  PropertyList outer;
  // The large content becomes a node, so a view of it starts a little way inside the block of the
  // list around it.
  outer.AddNodeNamed("n", source);
  PropertyList whole(outer);
  PropertyList view;
  ASSERT_TRUE(whole["n"].GetNodeView(view));
  // Copied out first, because the comparison at the end needs content that does not depend on the
  // block being overwritten.
  PropertyList expected(view);
  whole.ClearKeepingBlock();
  whole.SetData(outer.GetData(), outer.GetSize(), true);
  // Taken again because the bytes of the list were replaced since the first view was made.
  ASSERT_TRUE(whole["n"].GetNodeView(view));
  // Source and target share one block here, so the copy must come out right although the two
  // ranges may overlap.
  whole = view;
  EXPECT_TRUE(whole == expected);
}

TEST(PropertyListObject, SubscriptsAnswerCursors) {
  PropertyList list(kFeatureRequest.data(), 58);
  EXPECT_STREQ(list["pFeatureUID"].GetString(), "a");
  EXPECT_STREQ(list[0].GetString(), "Ingest");
  EXPECT_EQ(list["missing"].GetPointer(), -1);
  // The cursor remembers the name that was not found, so that a write through it can create the
  // property.
  EXPECT_EQ(list["missing"].GetPendingName(), "missing");
  EXPECT_EQ(list.Begin().GetPointer(), 0);
  QOR::Test::LogCapture capture;
  // The list has two properties, so index 2 is one too far; this is logged and answered with an
  // empty cursor.
  EXPECT_EQ(list[2].GetPointer(), -1);
  EXPECT_EQ(capture.Count("QORFoundation: ASSERT FAILED: success -> (PropertyListReading.cpp, "), 1u);
  const PropertyList& constant = list;
  // The const list has subscripts of its own, which must find the same properties.
  EXPECT_STREQ(constant["Name"].GetString(), "Ingest");
  EXPECT_TRUE(list.HasProperty("Name"));
  EXPECT_FALSE(list.HasProperty("Nam"));
}

}  // namespace
}  // namespace QOR
