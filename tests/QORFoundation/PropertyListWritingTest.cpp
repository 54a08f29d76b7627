// Writing property lists: the appending and changing writers, node-size bookkeeping, growth, the
// format-string builder, aliasing between a list and its arguments, and magic-0 sources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PropertyList.h"
#include "PropertyListTestSupport.h"

namespace QOR {
namespace {

using Capture = QOR::Test::LogCapture;
using Test::BytesOf;
using Test::Golden;
using Test::M;
using Test::WordAt;

// Every closed node's stored size equals the bytes of its content, every open node's the bytes
// behind its begin record; the record walk here is the test's own.
void ExpectConsistent(const PropertyList& list, bool closed) {
  const SInt64 size = list.GetSize();
  const UInt32 magic = list.GetMagic();
  // Holds the offsets of begin records whose level end has not been met yet, innermost last, so a
  // level end pairs with the back entry.
  std::vector<SInt64> open;
  SInt64 at = 0;
  while (at < size) {
    // Every record has at least 8 bytes, so this bound makes both header words readable. A fatal
    // failure returns from this helper only; the calling test goes on.
    ASSERT_LE(at + 8, size) << "record at " << at;
    // The first word of a record is the magic plus a type code. The subtraction is unsigned, so a
    // word just below the magic wraps to a huge number and fails the same upper bound.
    const UInt32 code = WordAt(list, static_cast<SInt32>(at)) - magic;
    ASSERT_LT(code, 13u) << "record at " << at;
    if (code == 0 || code == 1) {
      open.push_back(at);
      at += 8;
    } else if (code == 9) {
      ASSERT_FALSE(open.empty()) << "level end at " << at;
      const SInt64 begin = open.back();
      open.pop_back();
      // The stored size leaves out the begin record and the level end. With a begin at 0 and one
      // integer at 8, the level end is at 16 and the size is 16 - 0 - 8 = 8.
      EXPECT_EQ(WordAt(list, static_cast<SInt32>(begin + 4)), at - begin - 8) << "node at " << begin;
      at += 8;
    } else if (code == 2 || code == 3 || code == 10) {
      at += 8;
    } else if (code == 8 || code == 11 || code == 12) {
      at += 12;
    } else {
      // Sized records hold a byte count in the second word and are not padded: the name ab counts
      // 3 bytes with its terminator and takes 11, so the next record may start at an odd offset.
      at += 8 + WordAt(list, static_cast<SInt32>(at + 4));
    }
  }
  // A last record whose count reaches past the end of the data leaves the position beyond the
  // size.
  EXPECT_EQ(at, size);
  for (SInt64 begin : open) {
    // An open node has no level end yet, so its content runs to the end of the list, including the
    // records of nodes still open inside it.
    EXPECT_EQ(WordAt(list, static_cast<SInt32>(begin + 4)), size - begin - 8) << "open node at " << begin;
  }
  // Passing false permits open nodes but does not demand them; only true adds a requirement.
  if (closed) {
    EXPECT_TRUE(open.empty());
  }
  // The library's own validator must agree with the walk above. It also runs on lists with open
  // nodes.
  EXPECT_TRUE(PropertyList::IsValidPropertyListData(list.GetData(), list.GetSize(), nullptr, nullptr));
}

// The content start of the node named name, looked up level by level along path.
SInt32 ContentOf(const PropertyList& list, std::initializer_list<const char*> path) {
  // An empty path gives 0, the top level. Otherwise the result is an offset that goes stale once
  // something before it changes length.
  SInt32 level = 0;
  for (const char* name : path) {
    const SInt32 at = list.FindNameFrom(name, level);
    if (at < 0 || !list.IsNode(at)) return -1;
    // Skipping the name leads to the begin record, and 8 more bytes lead past it. For a node o at
    // offset 0 the name takes 10 bytes, so its content starts at 18.
    level = list.__skip_name(at) + 8;
  }
  return level;
}

// ---- The builder ----------------------------------------------------------------------------

TEST(PropertyListBuilder, RequestTemplates) {
  PropertyList feature("Name%SpFeatureUID%s", "Ingest", "a");
  Golden g;
  g.W(M + 5).W(5).Text("Name").W(M + 4).W(7).Text("Ingest");
  g.W(M + 5).W(12).Text("pFeatureUID").W(M + 4).W(2).Text("a");
  // The four records take 13 + 15 + 20 + 10 bytes: each has an 8-byte header and its text with the
  // terminator.
  ASSERT_EQ(g.size(), 58);
  EXPECT_EQ(BytesOf(feature), g.bytes);
  EXPECT_EQ(feature.GetMagic(), M);
  EXPECT_TRUE(feature.OwnsData());

  // Characters up to a percent sign form the name of the value that follows. The brackets take no
  // argument, so two strings serve the whole format.
  PropertyList ingest("Name%SAssetReference%sRawAnalyzerUIDs%a%[%]", "Ingest", "C:/x.mov");
  Golden h;
  h.W(M + 5).W(5).Text("Name").W(M + 4).W(7).Text("Ingest");
  h.W(M + 5).W(15).Text("AssetReference").W(M + 4).W(9).Text("C:/x.mov");
  h.W(M + 5).W(16).Text("RawAnalyzerUIDs").W(M + 0).W(0).W(M + 9).W(0xAAAABBBB);
  EXPECT_EQ(BytesOf(ingest), h.bytes);
  // A name and its value count as one item, and so does the node, whatever it holds.
  EXPECT_EQ(ingest.Count(), 3);
}

TEST(PropertyListBuilder, VideoFrameOffer) {
  // The bar ends a name that gets no value, and the b letter writes an empty binary without
  // reading an argument, so four arguments cover the six items.
  PropertyList offer("VideoFrame_PixelFormat_BGRA_4444_8u%|width%iheight%ibpp%Iframerate%ddata%b",
                     640, 480, 32, 25.0);
  Golden g;
  g.W(M + 5).W(36).Text("VideoFrame_PixelFormat_BGRA_4444_8u");
  g.W(M + 5).W(6).Text("width").W(M + 2).W(640);
  g.W(M + 5).W(7).Text("height").W(M + 2).W(480);
  g.W(M + 5).W(4).Text("bpp").W(M + 2).W(32);
  // Doubles are stored low word first: 25.0 has the bits 0x4039000000000000, so the zero word
  // comes before 0x40390000.
  g.W(M + 5).W(10).Text("framerate").W(M + 8).W(0).W(0x40390000);
  g.W(M + 5).W(5).Text("data").W(M + 6).W(0);
  EXPECT_EQ(BytesOf(offer), g.bytes);
  EXPECT_EQ(offer.Count(), 6);
  // The item at offset 0 is a bare name directly followed by another name, so asking for its value
  // type must not take the next item for its value.
  EXPECT_FALSE(offer.IsString(0));
}

TEST(PropertyListBuilder, ValueLetters) {
  struct Case {
    const char* what;
    PropertyList list;
    Golden expected;
  };
  Float64 nan;
  const UInt64 nanBits = 0x7FF8000000000123ull;
  // Copying the bits gives a NaN with a known payload, 0x123. The comparison below is on bytes,
  // since a NaN never equals itself and -0.0 equals 0.0.
  std::memcpy(&nan, &nanBits, 8);
  Case cases[] = {
      {"z with 7 and 0", PropertyList("t%zf%z", 7, 0), Golden()},
      {"j with INT64_MIN", PropertyList("%j", std::numeric_limits<SInt64>::min(), nullptr), Golden()},
      {"d with -0.0 and NaN", PropertyList("a%db%D", -0.0, nan), Golden()},
      {"s with null", PropertyList("%s%S", static_cast<const char*>(nullptr), "x"), Golden()},
      {"b and |", PropertyList("e%bbare%|"), Golden()},
      {"letters in the name", PropertyList(" a b\t%i", 3, 0), Golden()},
  };
  // A bool takes a full 8-byte record: one byte of value and three zero bytes. The argument 7 is
  // stored as 1, not as its low byte.
  cases[0].expected.W(M + 5).W(2).Text("t").W(M + 10).Bytes({1, 0, 0, 0});
  cases[0].expected.W(M + 5).W(2).Text("f").W(M + 10).Bytes({0, 0, 0, 0});
  cases[1].expected.W(M + 11).W(0).W(0x80000000u);
  // The sign of -0.0 is the top bit of the high word, so losing it would leave two zero words.
  cases[2].expected.W(M + 5).W(2).Text("a").W(M + 8).W(0).W(0x80000000u);
  cases[2].expected.W(M + 5).W(2).Text("b").W(M + 8).W(0x00000123u).W(0x7FF80000u);
  // A null string becomes an empty one, whose count is 1 because the terminator is included.
  // Without names in the format, the values stand alone.
  cases[3].expected.W(M + 4).W(1).Text("").W(M + 4).W(2).Text("x");
  cases[4].expected.W(M + 5).W(2).Text("e").W(M + 6).W(0).W(M + 5).W(5).Text("bare");
  // Spaces and tabs in a name are dropped, so the name here is ab with a count of 3.
  cases[5].expected.W(M + 5).W(3).Text("ab").W(M + 2).W(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BytesOf(c.list), c.expected.bytes);
  }
}

TEST(PropertyListBuilder, OneNumericArgument) {
  Golden error;
  error.W(M + 5).W(9).Text("QorError").W(M + 2).W(5);
  EXPECT_EQ(BytesOf(PropertyList("QorError%i", 5)), error.bytes);
  Golden real;
  real.W(M + 5).W(2).Text("x").W(M + 8).W(0).W(0x3FF80000);
  EXPECT_EQ(BytesOf(PropertyList("x%d", 1.5)), real.bytes);
  Golden three;
  three.W(M + 5).W(2).Text("x").W(M + 8).W(0).W(0x40080000);
  // The letter decides the stored type, not the argument: the integer 3 is converted and stored as
  // 3.0, whose high word is 0x40080000.
  EXPECT_EQ(BytesOf(PropertyList("x%d", 3)), three.bytes);
  Golden flag;
  flag.W(M + 5).W(2).Text("b").W(M + 10).Bytes({1, 0, 0, 0});
  EXPECT_EQ(BytesOf(PropertyList("b%z", true)), flag.bytes);
  Golden wide;
  // As a 64-bit value -2 is 0xFFFFFFFFFFFFFFFE, again with the low word first.
  wide.W(M + 5).W(2).Text("j").W(M + 11).W(0xFFFFFFFEu).W(0xFFFFFFFFu);
  EXPECT_EQ(BytesOf(PropertyList("j%j", static_cast<SInt64>(-2))), wide.bytes);
  Golden second;  // a second letter gets nothing: zero
  second.W(M + 5).W(2).Text("a").W(M + 2).W(1).W(M + 5).W(2).Text("b").W(M + 2).W(0);
  EXPECT_EQ(BytesOf(PropertyList("a%ib%i", 1)), second.bytes);
}

TEST(PropertyListBuilder, NodesAndTheirFaults) {
  struct Case {
    const char* what;
    const char* format;
    Golden expected;
    // The text of the one assertion the format must log; the bytes are compared in either case,
    // since a faulty format still yields a list.
    const char* assertion;  // null: none
  };
  Case cases[] = {
      {"open node closed at the end", "list%a%[%i%i", Golden(), nullptr},
      {"the same with a trailing space", "list%a%[%i%i ", Golden(), nullptr},
      {"level end without node", "%]", Golden(), "level > 0"},
      {"unknown letter", "x%q", Golden(), "false"},
      {"node letter without %[", "n%a", Golden(), "'%' == inPFormat[i] && '[' == inPFormat[i+1]"},
      {"nested nodes, an array of one", "o%n%[arr%a%[%i%]%]", Golden(), nullptr},
  };
  // The two integers make 16 bytes of content, and the builder supplies the level end that the
  // format lacks.
  cases[0].expected.W(M + 5).W(5).Text("list").W(M + 0).W(16).W(M + 2).W(1).W(M + 2).W(2).W(M + 9).W(0xAAAABBBB);
  cases[1].expected = cases[0].expected;
  // The unmatched level end is logged but still written.
  cases[2].expected.W(M + 9).W(0xAAAABBBB);
  // The name stands before the unknown letter and stays in the list without a value.
  cases[3].expected.W(M + 5).W(2).Text("x");
  // The node is written empty and closed, so the list stays well formed despite the missing
  // bracket.
  cases[4].expected.W(M + 5).W(2).Text("n").W(M + 0).W(0).W(M + 9).W(0xAAAABBBB);
  // The outer size covers the whole inner item: 12 bytes of name, 8 of begin record, 8 of integer
  // and 8 of level end make 36.
  cases[5].expected.W(M + 5).W(2).Text("o").W(M + 0).W(36);
  cases[5].expected.W(M + 5).W(4).Text("arr").W(M + 0).W(8).W(M + 2).W(1).W(M + 9).W(0xAAAABBBB);
  cases[5].expected.W(M + 9).W(0xAAAABBBB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture must exist before the list is built, because the assertions are logged during
    // construction.
    Capture capture;
    // Each format gets the same two arguments; those without value letters leave them unread.
    PropertyList list(c.format, 1, 2);
    EXPECT_EQ(BytesOf(list), c.expected.bytes);
    const std::vector<std::string> texts = capture.Texts();
    if (c.assertion == nullptr) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_EQ(texts.size(), 1u);
      const std::string prefix = std::string("QORFoundation: ASSERT FAILED: ") + c.assertion + " -> (";
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // What follows the bracket is left open.
      EXPECT_EQ(texts[0].rfind(prefix, 0), 0u) << texts[0];
    }
  }
}

// ---- Appending writers ----------------------------------------------------------------------

TEST(PropertyListWriters, FixedAndSizedRecords) {
  PropertyList list;
  list.AddBool(true);
  list.AddUInt32Named("u", 0xFFFFFFFFu);
  list.AddInt64Named("j", -1);
  list.AddDoubleNamed("d", 0.5);
  list.AddBoolNamed("f", false);
  list.AddStringNamed("s", nullptr);
  list.AddBinary("b", "xyz", 3);
  // A null pointer with a positive size reserves that many zero bytes, here two, instead of
  // writing an empty binary.
  list.AddBinary("z", nullptr, 2);
  list.AddEmptyBinary();
  Golden g;
  g.W(M + 10).Bytes({1, 0, 0, 0});
  g.W(M + 5).W(2).Text("u").W(M + 3).W(0xFFFFFFFFu);
  g.W(M + 5).W(2).Text("j").W(M + 11).W(0xFFFFFFFFu).W(0xFFFFFFFFu);
  g.W(M + 5).W(2).Text("d").W(M + 8).W(0).W(0x3FE00000);
  g.W(M + 5).W(2).Text("f").W(M + 10).Bytes({0, 0, 0, 0});
  g.W(M + 5).W(2).Text("s").W(M + 4).W(1).Text("");
  g.W(M + 5).W(2).Text("b").W(M + 6).W(3).Bytes({'x', 'y', 'z'});
  g.W(M + 5).W(2).Text("z").W(M + 6).W(2).Bytes({0, 0});
  g.W(M + 6).W(0);
  EXPECT_EQ(BytesOf(list), g.bytes);
}

TEST(PropertyListWriters, EmptyNode) {
  PropertyList list;
  list.BeginNode();
  list.EndNode();
  Golden g;
  g.W(M + 0).W(0).W(M + 9).W(0xAAAABBBB);
  EXPECT_EQ(BytesOf(list), g.bytes);
  // Offset 8 is the content start, where the level end already stands; it ends the level and is
  // not counted as a child.
  EXPECT_EQ(list.CountChildren(8), 0);
  EXPECT_EQ(list.Count(), 1);
}

TEST(PropertyListWriters, NegativeBinarySizeIsWrittenAsZero) {
  Capture capture;
  PropertyList list;
  list.AddBinary("n", "abc", -1);
  Golden g;
  // The name is kept and the data is ignored, so the item remains readable as an empty binary.
  g.W(M + 5).W(2).Text("n").W(M + 6).W(0);
  EXPECT_EQ(BytesOf(list), g.bytes);
  EXPECT_EQ(capture.Count("QORFoundation: ASSERT FAILED: inSize >= 0 -> (PropertyListWriting.cpp, "), 1u);
}

TEST(PropertyListWriters, OpenNodesCountEveryWriteAndClosingCountsForTheOuterOnly) {
  PropertyList list;
  list.BeginNodeNamed("o");
  list.BeginNodeNamed("i");
  // These are the offsets of the begin records. The name o fills bytes 0 to 9, the content starts
  // at 18, and the name i takes another 10 bytes.
  const SInt32 outer = 10;
  const SInt32 inner = 18 + 10;
  // The inner name and begin record, 10 + 8 bytes, already count as content of the outer node,
  // while the inner node is still empty.
  EXPECT_EQ(WordAt(list, outer + 4), 18u);
  EXPECT_EQ(WordAt(list, inner + 4), 0u);
  list.AddInt32(5);
  EXPECT_EQ(WordAt(list, outer + 4), 26u);
  EXPECT_EQ(WordAt(list, inner + 4), 8u);
  ExpectConsistent(list, false);
  list.EndNode();
  // The level end of the inner node adds 8 to the outer size only, because a node's own size never
  // includes its level end.
  EXPECT_EQ(WordAt(list, outer + 4), 34u);
  EXPECT_EQ(WordAt(list, inner + 4), 8u);
  list.EndNode();
  EXPECT_EQ(WordAt(list, outer + 4), 34u);
  ExpectConsistent(list, true);
  list.EndNode();  // a stray level end at top level changes no size
  EXPECT_EQ(WordAt(list, outer + 4), 34u);
}

TEST(PropertyListWriters, AddNodeWritesOthersBytesAsContent) {
  PropertyList parameters("a%ib%s", 1, "t");
  PropertyList list;
  EXPECT_EQ(list.AddNode(PropertyList()), kQorError_NoError);
  EXPECT_EQ(list.AddNodeNamed("p", parameters), kQorError_NoError);
  Golden g;
  g.W(M + 0).W(0).W(M + 9).W(0xAAAABBBB);
  // The source's bytes become the content as they are: 18 for a with its integer and 20 for b with
  // its string, 38 in all.
  g.W(M + 5).W(2).Text("p").W(M + 0).W(38);
  g.W(M + 5).W(2).Text("a").W(M + 2).W(1).W(M + 5).W(2).Text("b").W(M + 4).W(2).Text("t");
  g.W(M + 9).W(0xAAAABBBB);
  EXPECT_EQ(BytesOf(list), g.bytes);
  ExpectConsistent(list, true);
}

TEST(PropertyListWriters, GrowthRoundsAndAtLeastDoubles) {
  PropertyList list;
  EXPECT_EQ(list.GetCapacity(), 0);
  list.AddInt32(1);
  EXPECT_EQ(list.GetCapacity(), 256);
  // With the first one this makes 33 records of 8 bytes. The first 32 fill the 256 bytes exactly,
  // and the last forces the step to 512.
  for (int i = 0; i < 32; ++i) list.AddInt32(i);
  EXPECT_EQ(list.GetSize(), 264);
  EXPECT_EQ(list.GetCapacity(), 512);
  list.AddBinary("big", nullptr, 1100000);
  // The loop below fills this capacity until no further 8-byte record fits, so the write after it
  // has to grow the block.
  const SInt32 big = list.GetCapacity();
  EXPECT_GE(big, list.GetSize());
  while (list.GetSize() + 8 <= big) list.AddInt32(0);
  list.AddInt32(0);
  EXPECT_GE(list.GetCapacity(), 2 * big);
}

TEST(PropertyListWriters, ReserveAndGrowthFailures) {
  PropertyList list("a%i", 1);
  const std::vector<UInt8> before = BytesOf(list);
  EXPECT_EQ(list.Reserve(100), kQorError_NoError);
  // The argument of Reserve is room beyond the present size, not a total capacity.
  EXPECT_GE(list.GetCapacity(), list.GetSize() + 100);
  EXPECT_EQ(list.Reserve(-1), kQorError_InvalidParameter);
  {
    Capture capture;
    // The list already holds 18 bytes, so the wanted total does not fit a signed 32-bit size.
    // Reserve reports that by its result and a log line, whereas the writer below throws.
    EXPECT_EQ(list.Reserve(std::numeric_limits<SInt32>::max()), kQorError_OutOfMemory);
    EXPECT_EQ(capture.Count("QORFoundation: Out of memory in PropertyList::__extend_used_mem_by -> (PropertyListWriting.cpp, "), 1u);
  }
  EXPECT_EQ(BytesOf(list), before);
  Capture capture;
  try {
    // The name record (12 bytes) and the binary header (8) bring this item to exactly the 32-bit
    // maximum, and the 18 bytes already present push it over. The writer must therefore check the
    // sum for the whole item before writing its name.
    list.AddBinary("big", nullptr, std::numeric_limits<SInt32>::max() - 20);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "out-of-memory");
  }
  EXPECT_EQ(BytesOf(list), before);  // not even the name was written
}

TEST(PropertyListWriters, WrappingListsRefuseEveryWriter) {
  PropertyList source("a%is%So%n%[x%i%]", 1, "text", 2);
  const std::vector<UInt8> bytes = BytesOf(source);
  // This constructor wraps the vector's memory without copying it, so the vector has to outlive
  // the view.
  PropertyList view(bytes.data(), static_cast<SInt32>(bytes.size()));
  // The setters and the replacement get offsets of items with the right type, so that a refusal
  // comes from the missing ownership and not from a bad target.
  const SInt32 node = view.FindName("o");
  const PropertyList other("q%i", 3);
  // The writers that return something check it inside their own lambda; the loop below checks what
  // they share.
  const std::vector<std::pair<const char*, std::function<void()>>> writers = {
      {"AddName", [&] { view.AddName("n"); }},
      {"AddString", [&] { view.AddString("n"); }},
      {"AddInt32Named", [&] { view.AddInt32Named("n", 1); }},
      {"AddDouble", [&] { view.AddDouble(1.0); }},
      {"AddBinary", [&] { view.AddBinary("n", "x", 1); }},
      {"BeginNode", [&] { view.BeginNode(); }},
      {"EndNode", [&] { view.EndNode(); }},
      {"AddNode", [&] { EXPECT_EQ(view.AddNode(other), kQorError_Failure); }},
      {"InsertList", [&] { EXPECT_FALSE(view.InsertList(0, other)); }},
      {"Append", [&] { EXPECT_FALSE(view.Append(other)); }},
      {"ReplaceNodeContent", [&] { EXPECT_FALSE(view.ReplaceNodeContent(node, other)); }},
      {"SetInt32", [&] { EXPECT_FALSE(view.SetInt32(0, 9)); }},
      {"SetString", [&] { EXPECT_FALSE(view.SetString(view.FindName("s"), "other")); }},
      {"Reserve", [&] { EXPECT_EQ(view.Reserve(10), kQorError_Failure); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.first);
    Capture capture;
    writer.second();
    EXPECT_EQ(capture.Count("QORFoundation: ASSERT FAILED: mMyData -> (PropertyListWriting.cpp, "), 1u);
    // One entry in total means that a named writer does not assert once for the name and again for
    // the value.
    EXPECT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(BytesOf(view), bytes);
    // The view must still point at the wrapped memory; a writer that quietly made its own copy
    // would pass the byte comparison.
    EXPECT_EQ(view.GetData(), bytes.data());
  }
}

// ---- Changing writers: sequences checked after every step ------------------------------------

struct Step {
  const char* what;
  std::function<void(PropertyList&)> apply;
  // True when no node may be open after the step.
  bool closed;
};

void RunSteps(PropertyList& list, const std::vector<Step>& steps) {
  // The starting list may have open nodes, so only its sizes are checked here.
  ExpectConsistent(list, false);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A failed fatal assertion inside a step leaves only that lambda, so the sizes are still
    // checked afterwards.
    step.apply(list);
    ExpectConsistent(list, step.closed);
  }
}

TEST(PropertyListChanges, SetStringInsideTwoNodes) {
  PropertyList list("o%n%[i%n%[s%Sk%i%]t%i%]", "abc", 1, 2);
  // Both begin records lie before the string, at 10 and 28, so their offsets hold while the string
  // changes length. The sizes are read again on each call.
  auto outerSize = [&] { return WordAt(list, 10 + 4); };
  auto innerSize = [&] { return WordAt(list, 28 + 4); };
  const UInt32 outer = outerSize();
  const UInt32 inner = innerSize();
  // The offset of the name s stays valid through the steps for the same reason: only bytes behind
  // it move.
  const SInt32 s = list.FindNameFrom("s", ContentOf(list, {"o", "i"}));
  RunSteps(list, {
      {"longer", [&](PropertyList& l) { ASSERT_TRUE(l.SetString(s, "a much longer text")); }, true},
      {"shorter", [&](PropertyList& l) { ASSERT_TRUE(l.SetString(s, "x")); }, true},
      {"empty", [&](PropertyList& l) { ASSERT_TRUE(l.SetString(s, nullptr)); }, true},
      {"not a string", [&](PropertyList& l) { EXPECT_FALSE(l.SetString(l.FindName("o"), "x")); }, true},
  });
  // Whatever happened in between, abc took 4 bytes and the empty text takes 1, so both enclosing
  // nodes end up 3 bytes smaller.
  EXPECT_EQ(outerSize(), outer - 3);
  EXPECT_EQ(innerSize(), inner - 3);
  EXPECT_STREQ(list["o"]["i"]["s"].GetString(), "");
  // This item lies behind the inner node and has been moved by every change of length, so reading
  // it checks the shifted tail.
  EXPECT_EQ(list["o"]["t"].GetSInt32(), 2);
}

TEST(PropertyListChanges, InsertListAtNodeEndBeginAndContent) {
  PropertyList list("o%n%[a%i%]z%i", 1, 9);
  const PropertyList b("b%i", 2);
  // The first two insertions happen behind this offset, so it still names the node in the third
  // step. After that, d stands there.
  const SInt32 o = list.FindName("o");
  RunSteps(list, {
      {"at the node's level end", [&](PropertyList& l) { ASSERT_TRUE(l.InsertList(l.GetLevelEnd(ContentOf(l, {"o"})), b)); }, true},
      {"at the node's content start", [&](PropertyList& l) { ASSERT_TRUE(l.InsertList(ContentOf(l, {"o"}), PropertyList("c%i", 3))); }, true},
      {"at the node's begin", [&](PropertyList& l) { ASSERT_TRUE(l.InsertListAt(o, PropertyList("d%i", 4))); }, true},
      {"empty list", [&](PropertyList& l) { ASSERT_TRUE(l.InsertList(0, PropertyList())); }, true},
      {"negative offset", [&](PropertyList& l) { EXPECT_FALSE(l.InsertListAt(-1, b)); }, true},
  });
  Golden g;
  g.W(M + 5).W(2).Text("d").W(M + 2).W(4);
  // Inserting at the level end or at the content start falls inside the node, and inserting at its
  // name falls before it. The size thus covers three items of 18 bytes, 54, without d.
  g.W(M + 5).W(2).Text("o").W(M + 0).W(54);
  g.W(M + 5).W(2).Text("c").W(M + 2).W(3);
  g.W(M + 5).W(2).Text("a").W(M + 2).W(1);
  g.W(M + 5).W(2).Text("b").W(M + 2).W(2);
  g.W(M + 9).W(0xAAAABBBB);
  g.W(M + 5).W(2).Text("z").W(M + 2).W(9);
  EXPECT_EQ(BytesOf(list), g.bytes);
  Capture capture;
  // An offset equal to the size is still allowed and means appending; one byte more is refused.
  EXPECT_FALSE(list.InsertList(list.GetSize() + 1, b));
  EXPECT_TRUE(capture.Contains("ASSERT FAILED: pointer >= 0 && pointer <= mDataUsed"));
}

TEST(PropertyListChanges, InsertAtTheEndWithOpenNodes) {
  PropertyList list;
  list.BeginNodeNamed("o");
  list.AddInt32(1);
  // Appending such a list makes its open node the innermost one of the target. The next integer
  // then belongs to it, and two level ends are needed, inner first.
  PropertyList openInner;  // a list whose own node is still open
  openInner.BeginNodeNamed("inner");
  openInner.AddInt32(5);
  RunSteps(list, {
      {"append a closed list", [&](PropertyList& l) { ASSERT_TRUE(l.Append(PropertyList("b%i", 2))); }, false},
      {"append after it", [&](PropertyList& l) { l.AddInt32(3); }, false},
      {"append a list with an open node", [&](PropertyList& l) { ASSERT_TRUE(l.Append(openInner)); }, false},
      {"this lands in the inner node", [&](PropertyList& l) { l.AddInt32(6); }, false},
      {"close inner", [&](PropertyList& l) { l.EndNode(); }, false},
      {"close o", [&](PropertyList& l) { l.EndNode(); }, true},
  });
  Golden g;
  // The content adds up to 8 + 18 + 8 for the first three items and 14 + 8 + 16 + 8 for the inner
  // node, 80 bytes.
  g.W(M + 5).W(2).Text("o").W(M + 0).W(80);
  g.W(M + 2).W(1).W(M + 5).W(2).Text("b").W(M + 2).W(2).W(M + 2).W(3);
  g.W(M + 5).W(6).Text("inner").W(M + 0).W(16).W(M + 2).W(5).W(M + 2).W(6).W(M + 9).W(0xAAAABBBB);
  g.W(M + 9).W(0xAAAABBBB);
  EXPECT_EQ(BytesOf(list), g.bytes);
}

TEST(PropertyListChanges, ReplaceNodeContentBiggerSmallerEmpty) {
  PropertyList list("o%n%[i%n%[a%i%]b%i%]", 1, 2);
  // Looks the node up afresh for each step instead of keeping an offset.
  auto inner = [](PropertyList& l) { return l.FindNameFrom("i", ContentOf(l, {"o"})); };
  RunSteps(list, {
      {"bigger", [&](PropertyList& l) { ASSERT_TRUE(l.ReplaceNodeContent(inner(l), PropertyList("x%iy%iz%s", 7, 8, "text"))); }, true},
      {"smaller", [&](PropertyList& l) { ASSERT_TRUE(l.ReplaceNodeContentAt(inner(l), PropertyList("q%i", 5))); }, true},
      {"empty", [&](PropertyList& l) { ASSERT_TRUE(l.SetNodeContent(inner(l), PropertyList())); }, true},
      {"not a node", [&](PropertyList& l) { EXPECT_FALSE(l.ReplaceNodeContent(l.FindNameFrom("b", ContentOf(l, {"o"})), PropertyList("q%i", 5))); }, true},
      {"negative", [&](PropertyList& l) { EXPECT_FALSE(l.ReplaceNodeContentAt(-1, PropertyList())); }, true},
  });
  Golden g;
  // The emptied inner node still takes 10 + 8 + 8 bytes, and b takes 18, which gives 44.
  g.W(M + 5).W(2).Text("o").W(M + 0).W(44);
  g.W(M + 5).W(2).Text("i").W(M + 0).W(0).W(M + 9).W(0xAAAABBBB);
  g.W(M + 5).W(2).Text("b").W(M + 2).W(2);
  g.W(M + 9).W(0xAAAABBBB);
  EXPECT_EQ(BytesOf(list), g.bytes);
}

TEST(PropertyListChanges, InPlaceSettersOverwriteOnlyTheirType) {
  PropertyList list("i%ij%jd%d", 1, static_cast<SInt64>(2), 3.0);
  // One lookup for each item is enough, because these setters keep the record's length and nothing
  // moves.
  const SInt32 i = list.FindName("i");
  const SInt32 j = list.FindName("j");
  const SInt32 d = list.FindName("d");
  EXPECT_TRUE(list.SetInt32(i, -5));
  EXPECT_TRUE(list.SetInt64(j, std::numeric_limits<SInt64>::max()));
  EXPECT_TRUE(list.SetDouble(d, -2.5));
  EXPECT_FALSE(list.SetInt32(j, 1));
  EXPECT_FALSE(list.SetInt64(d, 1));
  EXPECT_FALSE(list.SetDouble(i, 1.0));
  // These reads also show that the three refused calls left the earlier values alone.
  EXPECT_EQ(list["i"].GetSInt32(), -5);
  EXPECT_EQ(list["j"].GetSInt64(), std::numeric_limits<SInt64>::max());
  EXPECT_EQ(list["d"].GetFloat64(), -2.5);
}

// Appends keep the open nodes on a stack; a list that must find them by walking from the start
// (a fresh copy of the bytes) must end up with the same bytes.
TEST(PropertyListChanges, OpenNodeStackMatchesAWalkFromTheStart) {
  // The fixed seed gives the same sequence on every run, so a reported step can be reproduced.
  std::mt19937 random(7);
  PropertyList kept;
  PropertyList walked;
  // Counts the nodes open in both lists; it keeps level ends from being written when none is open.
  SInt32 depth = 0;
  const PropertyList closedSource("p%iq%s", 1, "text");
  PropertyList openSource;
  openSource.BeginNodeNamed("open");
  openSource.AddInt32(1);
  for (int step = 0; step < 400; ++step) {
    const unsigned choice = random() % 8;
    PropertyList fresh;  // the same bytes, its open nodes unknown
    // The bytes must be copied, since the next line replaces the list they come from.
    fresh.SetData(walked.GetData(), walked.GetSize(), true);
    walked = std::move(fresh);
    std::function<void(PropertyList&)> apply;
    // Choice 0 opens a node at any depth, while 1 and 4 do so only below six. A choice whose
    // condition fails ends in the last branch and adds an integer.
    if (choice == 0 || (choice == 1 && depth < 6)) {
      apply = [](PropertyList& l) { l.BeginNodeNamed("n"); };
      ++depth;
    } else if (choice == 2 && depth > 0) {
      apply = [](PropertyList& l) { l.EndNode(); };
      --depth;
    } else if (choice == 3) {
      apply = [&](PropertyList& l) { l.Append(closedSource); };
    } else if (choice == 4 && depth < 6) {
      apply = [&](PropertyList& l) { l.Append(openSource); };
      // The appended source brings an open node of its own, which later level ends have to close
      // as well.
      ++depth;
    } else if (choice == 5) {
      apply = [&](PropertyList& l) { l.AddNodeNamed("node", closedSource); };
    } else {
      apply = [step](PropertyList& l) { l.AddInt32Named("v", step); };
    }
    apply(kept);
    apply(walked);
    // Comparing after each step stops at the first difference, before later writes bury its cause.
    ASSERT_EQ(BytesOf(kept), BytesOf(walked)) << "step " << step;
  }
  ExpectConsistent(kept, false);
}

// ---- Aliasing: arguments that lie inside the list ---------------------------------------------

TEST(PropertyListAliasing, ListsInsertedIntoThemselves) {
  PropertyList list("a%ib%s", 1, "text");
  // A copy taken beforehand, because the list is about to be both source and target.
  const std::vector<UInt8> once = BytesOf(list);
  ASSERT_TRUE(list.Append(list));
  std::vector<UInt8> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(BytesOf(list), twice);

  PropertyList front("a%i", 1);
  // Making room at the front moves the very bytes that are to be inserted.
  ASSERT_TRUE(front.InsertList(0, front));
  EXPECT_EQ(front.Count(), 2);

  PropertyList nested("a%i", 1);
  EXPECT_EQ(nested.AddNodeNamed("self", nested), kQorError_NoError);
  EXPECT_EQ(nested.AddNode(nested), kQorError_NoError);
  ExpectConsistent(nested, true);
  // The node must hold the list as it was before the call. Neither its own name nor its begin
  // record, written first, may slip into the content.
  EXPECT_EQ(nested["self"].GetNode(), PropertyList("a%i", 1));
}

TEST(PropertyListAliasing, ViewsOfTheListsOwnNodes) {
  PropertyList list("o%n%[a%i%]p%n%[b%ic%i%]", 1, 2, 3);
  PropertyList viewOfP;
  // The view points into the list's own block. Replacing the content of o grows it from 18 to 36
  // bytes and shifts p, the source, while it is being used.
  ASSERT_TRUE(list["p"].GetNodeView(viewOfP));
  ASSERT_TRUE(list.ReplaceNodeContent(list.FindName("o"), viewOfP));
  ExpectConsistent(list, true);
  EXPECT_EQ(list["o"].GetNode(), PropertyList("b%ic%i", 2, 3));
  // A new view is taken after the replacement, since the first one may point at bytes that have
  // moved.
  PropertyList viewOfO;
  ASSERT_TRUE(list["o"].GetNodeView(viewOfO));
  ASSERT_TRUE(list["p"].AddToArrayEnd(viewOfO));
  ExpectConsistent(list, true);
  // The two items of p itself are followed by the two copied from o.
  EXPECT_EQ(list["p"].Count(), 4);
}

TEST(PropertyListAliasing, TextsFromInsideTheList) {
  const std::string longText(230, 'L');
  PropertyList list("a%Sb%S", "first", longText.c_str());
  ASSERT_LT(list.GetCapacity() - list.GetSize(), 240);  // the next long write must grow the block
  // The pointer leads into the block that the next call must replace: the item needs 10 + 239
  // bytes and fewer than 240 are free. The name argument lies in the same block.
  const char* inside = list["b"].GetString();
  list.AddStringNamed(list["a"].GetName(), inside);
  // The new item is the third child. Searching from b onwards skips the first a and must find the
  // same offset.
  EXPECT_EQ(list.GetChild(0, 2), list.FindNameFrom("a", list.FindName("b")));
  EXPECT_STREQ(list[2].GetString(), longText.c_str());

  // The source text lies behind the target, so lengthening the target shifts the source before or
  // while it is copied.
  ASSERT_TRUE(list.SetString(list.FindName("a"), list["b"].GetString()));
  EXPECT_STREQ(list["a"].GetString(), longText.c_str());
  // A bare name is an item too. It becomes child 3, and the binary after it child 4.
  list.AddName(list["b"].GetName());
  list.AddBinary(list["b"].GetName(), list["a"].GetString(), 100);
  ExpectConsistent(list, true);
  const void* bytes = nullptr;
  SInt32 size = 0;
  ASSERT_TRUE(list.GetBinary(list.GetChild(0, 4), &bytes, &size));
  // The binary holds 100 bytes and no terminator, so the length has to be given.
  EXPECT_EQ(std::string(static_cast<const char*>(bytes), 100), longText.substr(0, 100));
}

// ---- Magic 0 --------------------------------------------------------------------------------

struct MagicZeroSource {
  Golden bytes;  // k=7 and a node n { 1 } in the magic-0 form
  MagicZeroSource() {
    bytes.W(5).W(2).Text("k").W(2).W(7);
    bytes.W(5).W(2).Text("n").W(0).W(8).W(2).W(1).W(9).W(0xAAAABBBB);
  }
  // The same records with the system magic.
  static Golden Stamped() {
    // Only the first word of each record differs between the two forms. Counts, values and the
    // level end's second word are equal, so both take 52 bytes.
    Golden g;
    g.W(M + 5).W(2).Text("k").W(M + 2).W(7);
    g.W(M + 5).W(2).Text("n").W(M + 0).W(8).W(M + 2).W(1).W(M + 9).W(0xAAAABBBB);
    return g;
  }
};

TEST(PropertyListMagicZero, SourcesAreRestampedWhereverTheyAreWritten) {
  MagicZeroSource zero;
  ASSERT_TRUE(PropertyList::IsValidPropertyListData(zero.bytes.bytes.data(), zero.bytes.size(), nullptr, nullptr));
  // The list wraps the golden's bytes, so the golden must stay alive, and any restamping done in
  // place would show in the final comparison.
  const PropertyList source(zero.bytes.bytes.data(), zero.bytes.size());
  ASSERT_EQ(source.GetMagic(), 0u);
  const std::vector<UInt8> stamped = MagicZeroSource::Stamped().bytes;
  const std::vector<UInt8> head = BytesOf(PropertyList("h%i", 1));
  const std::vector<UInt8> emptyNode = BytesOf(PropertyList("e%n%[%]"));

  auto concat = [](std::initializer_list<std::vector<UInt8>> parts) {
    std::vector<UInt8> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  Golden nodeHead;
  // The node's stored size is that of the stamped bytes, 52; restamping changes no length.
  nodeHead.W(M + 5).W(2).Text("z").W(M + 0).W(static_cast<UInt32>(stamped.size()));
  Golden levelEnd;
  levelEnd.W(M + 9).W(0xAAAABBBB);
  Golden emptyNodeHead;
  emptyNodeHead.W(M + 5).W(2).Text("e").W(M + 0).W(static_cast<UInt32>(stamped.size()));

  struct Case {
    const char* what;
    std::function<bool(PropertyList&)> write;
    // The system-magic bytes each target list starts from.
    std::vector<UInt8> base;
    std::vector<UInt8> expected;
  };
  const Case cases[] = {
      {"Append", [&](PropertyList& l) { return l.Append(source); }, head, concat({head, stamped})},
      {"InsertList", [&](PropertyList& l) { return l.InsertList(0, source); }, head, concat({stamped, head})},
      {"AddNodeNamed", [&](PropertyList& l) { return l.AddNodeNamed("z", source) == kQorError_NoError; }, head,
       concat({head, nodeHead.bytes, stamped, levelEnd.bytes})},
      {"SetNode on a missing name", [&](PropertyList& l) { return l["z"].SetNode(source); }, head,
       concat({head, nodeHead.bytes, stamped, levelEnd.bytes})},
      {"ReplaceNodeContent", [&](PropertyList& l) { return l.ReplaceNodeContent(0, source); }, emptyNode,
       concat({emptyNodeHead.bytes, stamped, levelEnd.bytes})},
      {"AddToArrayEnd", [&](PropertyList& l) { return l["e"].AddToArrayEnd(source); }, emptyNode,
       concat({emptyNodeHead.bytes, stamped, levelEnd.bytes})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PropertyList list;
    // The target must own its bytes, because a wrapping list would refuse the writers.
    list.SetData(c.base.data(), static_cast<SInt32>(c.base.size()), true);
    EXPECT_TRUE(c.write(list));
    EXPECT_EQ(BytesOf(list), c.expected);
    ExpectConsistent(list, true);
  }
  EXPECT_EQ(BytesOf(source), zero.bytes.bytes);  // the source itself is untouched
}

TEST(PropertyListMagicZero, OtherMagicsAreRefusedBeforeAnythingIsWritten) {
  Golden foreign;
  // An integer record whose magic is 0x12345600: neither zero nor the system magic.
  foreign.W(0x12345602u).W(1);
  const PropertyList other(foreign.bytes.data(), foreign.size());
  PropertyList list("h%i", 1);
  const std::vector<UInt8> before = BytesOf(list);
  // The source has to be checked before the name is written, or a bare x would be left behind. The
  // same goes for y, which does not exist yet.
  EXPECT_EQ(list.AddNodeNamed("x", other), kQorError_Failure);
  EXPECT_EQ(list.AddNode(other), kQorError_Failure);
  EXPECT_FALSE(list["y"].SetNode(other));
  EXPECT_FALSE(list.Append(other));
  EXPECT_FALSE(list.InsertList(0, other));
  EXPECT_EQ(BytesOf(list), before);

  // A list that itself has the magic 0 takes no list of the system magic.
  MagicZeroSource zero;
  PropertyList zeroList;
  zeroList.SetData(zero.bytes.bytes.data(), zero.bytes.size(), true);
  // Restamping works in one direction only: from magic 0 to the system magic.
  EXPECT_FALSE(zeroList.Append(list));
  EXPECT_EQ(BytesOf(zeroList), zero.bytes.bytes);
  zeroList.AddInt32Named("w", 3);  // written with its own magic
  // The walk subtracts the list's own magic, here 0, so it expects plain type codes in the new
  // records too.
  ExpectConsistent(zeroList, true);
  EXPECT_EQ(zeroList["w"].GetSInt32(), 3);
}

}  // namespace
}  // namespace QOR
