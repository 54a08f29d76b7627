// PropertyPointer: typed getters and setters against missing, mistyped and matching properties,
// navigation into nodes, node copies and views, appending to arrays and setting nodes.
#include "PropertyPointer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// The one message the capture holds must be text, followed by the location suffix.
void ExpectOnly(const Capture& capture, const std::string& text) {
  // The location suffix carries a varying part, so the text is matched as a prefix: rfind with
  // position 0 yields 0 when the message starts with it. The size check must come first because
  // texts[0] is read next; a failed ASSERT leaves this helper but not the test that called it.
  const std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 1u) << text;
  EXPECT_EQ(texts[0].rfind("QORFoundation: " + text + " -> (PropertyPointer.cpp, ", 0), 0u) << texts[0];
}

// The values 0 to 2 drive the loops and index kKindNames, so the enum and the name table must keep
// the same order.
enum Kind { kMissing, kWrongType, kRightType };
const char* const kKindNames[] = {"missing", "wrong type", "right type"};

// Runs three getters against three kinds of property. A missing name and a mistyped one log the
// same single type error, while a match logs nothing.
TEST(PropertyPointerGetters, ValueGettersLogOnlyWhenTheyCannotAnswer) {
  PropertyList list("i%ij%jd%ds%S", -3, static_cast<SInt64>(1) << 40, 2.5, "text");
  struct Case {
    const char* getter;
    // Compares with the exact stored value, so the zero that a failed getter returns cannot pass
    // for an answer.
    std::function<bool(const PropertyPointer&)> answersValue;  // true when the value came back
    const char* message;
    const char* rightName;
  };
  const Case cases[] = {
      {"GetSInt32", [](const PropertyPointer& p) { return p.GetSInt32() == -3; }, "error: property is not of type SInt32", "i"},
      {"GetSInt64", [](const PropertyPointer& p) { return p.GetSInt64() == (static_cast<SInt64>(1) << 40); },
       "error: property is not of type SInt64", "j"},
      {"GetFloat64", [](const PropertyPointer& p) { return p.GetFloat64() == 2.5; }, "error: property is not of type Float64", "d"},
  };
  for (const Case& c : cases) {
    for (int kind = kMissing; kind <= kRightType; ++kind) {
      SCOPED_TRACE(std::string(c.getter) + ", " + kKindNames[kind]);
      // The string property s is the wrong type for all three numeric getters, so one name serves
      // every row.
      const char* name = kind == kMissing ? "nothing" : kind == kWrongType ? "s" : c.rightName;
      // A new capture for each combination, made before the lookup, so that a message logged by
      // list[name] itself would be noticed as well.
      Capture capture;
      const PropertyPointer p = list[name];
      const bool answered = c.answersValue(p);
      EXPECT_EQ(answered, kind == kRightType);
      if (kind == kRightType) {
        EXPECT_TRUE(capture.Entries().empty());
      } else {
        ExpectOnly(capture, c.message);
      }
    }
  }
  // After the error the value getters hand back zero, so a caller cannot tell a stored 0 from a
  // failure by the result alone. The Out getters in the next test can.
  Capture capture;
  EXPECT_EQ(list["nothing"].GetSInt32(), 0);
  EXPECT_EQ(list["s"].GetFloat64(), 0.0);
}

// The Out getters report failure through their return value and leave the log empty, which makes
// them the ones for probing a property that may be absent.
TEST(PropertyPointerGetters, OutGettersAnswerFalseSilently) {
  bool flag = true;
  PropertyList list("i%iu%Ij%jd%dz%zs%Sb%b", 4, 5, static_cast<SInt64>(6), 7.0, 1, "t");
  // Covers all lookups and getters down to the check for empty entries, both the successful and
  // the failing ones.
  Capture capture;
  SInt32 i = 0;
  SInt64 j = 0;
  Float64 d = 0;
  UInt32 u = 0;
  const char* s = nullptr;
  const void* bytes = nullptr;
  // Starts at -1 so that the 0 read for b shows that GetBinary wrote the size.
  SInt32 size = -1;
  EXPECT_TRUE(list["i"].GetSInt32Out(&i));
  EXPECT_EQ(i, 4);
  EXPECT_TRUE(list["j"].GetSInt64Out(&j));
  EXPECT_EQ(j, 6);
  EXPECT_TRUE(list["d"].GetFloat64Out(&d));
  EXPECT_EQ(d, 7.0);
  EXPECT_TRUE(list["z"].GetBool(&flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(list["s"].GetStringOut(&s));
  EXPECT_STREQ(s, "t");
  EXPECT_TRUE(list["b"].GetBinary(&bytes, &size));
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(list["u"].GetUInt32(&u));  // %I writes an SInt32
  // One name is absent and the other is a string, so both ways of failing go through the same five
  // getters.
  for (const char* name : {"nothing", "s"}) {
    SCOPED_TRACE(name);
    // Marker values that are not in the list: finding 11, 12 and 13 afterwards shows that a
    // failing getter leaves the caller's variable alone. Callers may therefore preload a default.
    i = 11;
    j = 12;
    d = 13;
    EXPECT_FALSE(list[name].GetSInt32Out(&i));
    EXPECT_FALSE(list[name].GetSInt64Out(&j));
    EXPECT_FALSE(list[name].GetFloat64Out(&d));
    EXPECT_FALSE(list[name].GetBool(&flag));
    EXPECT_FALSE(list[name].GetBinary(&bytes, &size));
    EXPECT_EQ(i, 11);
    EXPECT_EQ(j, 12);
    EXPECT_EQ(d, 13);
  }
  // GetString has no error message, unlike the numeric value getters: null stands for both a
  // missing and a mistyped property.
  EXPECT_EQ(list["nothing"].GetString(), nullptr);
  EXPECT_EQ(list["i"].GetString(), nullptr);
  EXPECT_FALSE(list["i"].GetStringOut(&s));
  EXPECT_STREQ(list["i"].GetName(), "i");
  EXPECT_EQ(list["nothing"].GetName(), nullptr);
  EXPECT_TRUE(capture.Entries().empty());
  EXPECT_TRUE(list["i"].IsInt32());
  EXPECT_TRUE(list["j"].IsInt64());
  EXPECT_TRUE(list["s"].IsString());
  EXPECT_FALSE(list["nothing"].IsString());
  // A default-constructed pointer has no list behind it, and the type query must still answer
  // false.
  EXPECT_FALSE(PropertyPointer().IsNode());
}

// Each setter has three outcomes: a missing top-level name is appended, a mistyped property logs
// one assertion and keeps its bytes, and a match is overwritten without changing the count.
TEST(PropertyPointerSetters, AgainstMissingMistypedAndMatchingProperties) {
  struct Setter {
    const char* name;
    const char* rightName;
    const char* assertion;
    std::function<void(PropertyPointer)> set;
    std::function<bool(const PropertyPointer&)> holdsNewValue;
  };
  const Setter setters[] = {
      {"SetInt32", "i", "ASSERT FAILED: mPList->IsInt32( mPointer)", [](PropertyPointer p) { p.SetInt32(99); },
       [](const PropertyPointer& p) { SInt32 v = 0; return p.GetSInt32Out(&v) && v == 99; }},
      {"SetInt64", "j", "ASSERT FAILED: mPList->IsInt64(mPointer)", [](PropertyPointer p) { p.SetInt64(-99); },
       [](const PropertyPointer& p) { SInt64 v = 0; return p.GetSInt64Out(&v) && v == -99; }},
      {"SetDouble", "d", "ASSERT FAILED: mPList->IsDouble(mPointer)", [](PropertyPointer p) { p.SetDouble(0.25); },
       [](const PropertyPointer& p) { Float64 v = 0; return p.GetFloat64Out(&v) && v == 0.25; }},
      {"SetString", "s", "ASSERT FAILED: mPList->IsString( mPointer )",
       [](PropertyPointer p) { p.SetString("a longer new text"); },
       [](const PropertyPointer& p) { return p.GetString() != nullptr && std::strcmp(p.GetString(), "a longer new text") == 0; }},
  };
  for (const Setter& setter : setters) {
    for (int kind = kMissing; kind <= kRightType; ++kind) {
      SCOPED_TRACE(std::string(setter.name) + ", " + kKindNames[kind]);
      // Rebuilt for each combination because the setters change it. It holds five properties, and
      // the empty node n is the wrong type for all four setters.
      PropertyList list("i%ij%jd%ds%Sn%n%[%]", 1, static_cast<SInt64>(2), 3.0, "s");
      // The whole byte image is kept, so a refused write that touched a tag, a size or a neighbour
      // would show up, not just a changed value.
      const std::vector<UInt8> before = BytesOf(list);
      const char* name = kind == kMissing ? "x" : kind == kWrongType ? "n" : setter.rightName;
      Capture capture;
      setter.set(list[name]);
      if (kind == kWrongType) {
        const std::vector<std::string> texts = capture.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].rfind(std::string("QORFoundation: ") + setter.assertion + " -> (PropertyPointer.cpp, ", 0), 0u)
            << texts[0];
        EXPECT_EQ(BytesOf(list), before);
        // The remaining checks expect the new value to be present, which a refused write cannot
        // satisfy.
        continue;
      }
      EXPECT_TRUE(capture.Entries().empty());
      EXPECT_TRUE(setter.holdsNewValue(list[name]));
      if (kind == kMissing) {
        EXPECT_EQ(list.Count(), 6);
        EXPECT_EQ(list.GetChild(0, 5), list.FindName("x"));  // appended as the last property
      } else {
        EXPECT_EQ(list.Count(), 5);
      }
      // A child that is missing inside a node is never created.
      const std::vector<UInt8> now = BytesOf(list);
      // Contrast with the top level, where the same setter on x appended a property. The byte
      // comparison holds whether or not x was appended just before.
      setter.set(list["n"]["x"]);
      EXPECT_EQ(BytesOf(list), now);
    }
  }
}

// A cursor is a fixed position, not a live lookup. One taken while the name was missing stays at
// -1 after its own append, so reusing it appends again; a new list[name] finds the property.
TEST(PropertyPointerSetters, MissingCursorAppendsEveryTime) {
  PropertyList list("a%i", 1);
  list["x"].SetInt32(5);
  EXPECT_EQ(list.GetChild(0, 1), list.FindName("x"));
  list["x"].SetInt32(6);  // found now: overwritten in place
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list["x"].GetSInt32(), 6);
  PropertyPointer missing = list["y"];
  missing.SetInt32(1);
  missing.SetInt32(2);
  // The properties are now a, x, y and y: two sets through the same missing cursor gave two
  // entries with one name.
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(missing.GetPointer(), -1);
  // A lookup by name returns the first y, holding 1; the second, holding 2, is reached by its
  // index 3.
  EXPECT_EQ(list["y"].GetSInt32(), 1);
  EXPECT_EQ(list[3].GetSInt32(), 2);
  EXPECT_STREQ(list[3].GetName(), "y");
  // Position -1 with no name to create: the setter has nothing to append under, so the count stays
  // at 4.
  PropertyPointer unnamed(-1, &list);
  unnamed.SetString("nothing");
  EXPECT_EQ(list.Count(), 4);
}

TEST(PropertyPointerSetters, SetStringInPlaceNeverCreatesOrAsserts) {
  PropertyList list("s%Si%i", "abc", 1);
  Capture capture;
  // The text grows from 4 to 7 bytes with its terminator, so what follows has to move by 3.
  // Reading i afterwards shows that it survived the shift.
  EXPECT_TRUE(list["s"].SetStringInPlace("abcdef"));
  EXPECT_STREQ(list["s"].GetString(), "abcdef");
  EXPECT_EQ(list["i"].GetSInt32(), 1);
  // Where SetString would assert on a wrong type or append a missing name, the in-place form just
  // returns false in both cases.
  EXPECT_FALSE(list["i"].SetStringInPlace("x"));
  EXPECT_FALSE(list["none"].SetStringInPlace("x"));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(capture.Entries().empty());
}

// ---- Navigation -----------------------------------------------------------------------------

TEST(PropertyPointerNavigation, ChildrenSiblingsAndCounts) {
  // Node o holds a, b and the empty node c; t sits beside o at the top level and must stay
  // invisible from inside it.
  PropertyList list("o%n%[a%ib%Sc%n%[%]%]t%i", 1, "b", 2);
  const PropertyPointer o = list["o"];
  ASSERT_TRUE(o.IsNode());
  EXPECT_EQ(o.Count(), 3);
  EXPECT_EQ(o[1].GetPointer(), o["b"].GetPointer());
  EXPECT_STREQ(o[1].GetString(), "b");
  // An index past the end and a negative index both give the missing position -1.
  EXPECT_EQ(o[3].GetPointer(), -1);
  EXPECT_EQ(o[-1].GetPointer(), -1);
  EXPECT_EQ(o["t"].GetPointer(), -1);  // only the node's own children
  // A miss inside a node keeps no name, which agrees with the setter test where such a cursor
  // creates nothing.
  EXPECT_TRUE(o["t"].GetPendingName().empty());
  EXPECT_TRUE(o.HasProperty("c"));
  EXPECT_FALSE(o.HasProperty("t"));
  // Past the name come two 4-byte words, the node's tag and its content size, so the first child
  // begins 8 bytes further on. That child's position is its name entry, hence the match with o[0].
  EXPECT_EQ(o.GetContentPointer().GetPointer(), list.__skip_name(o.GetPointer()) + 8);
  EXPECT_EQ(o.GetContentPointer().GetPointer(), o[0].GetPointer());
  EXPECT_EQ(o["c"].Count(), 0);
  EXPECT_EQ(o["c"]["anything"].GetPointer(), -1);
  EXPECT_EQ(o["a"].Count(), 3);  // a non-node counts itself and the rest of its level
  // Siblings are counted from the property itself: from a, 2 steps reach c, and 3 steps leave the
  // level instead of running on to t.
  EXPECT_EQ(o["a"].GetSibling(2).GetPointer(), o["c"].GetPointer());
  EXPECT_EQ(o["a"].GetSibling(3).GetPointer(), -1);
  EXPECT_EQ(list["t"].Count(), 1);
  EXPECT_EQ(o["a"][0].GetPointer(), -1);
  EXPECT_EQ(o["a"].GetContentPointer().GetPointer(), -1);
  EXPECT_EQ(list["none"].Count(), 0);
  // The size is the second word after the name. A non-node gives -1, so it differs from an empty
  // node, which gives 0.
  EXPECT_EQ(o.GetNodeSize(), static_cast<SInt32>(WordAt(list, list.__skip_name(o.GetPointer()) + 4)));
  EXPECT_EQ(o["a"].GetNodeSize(), -1);
  EXPECT_EQ(o["c"].GetNodeSize(), 0);
}

TEST(PropertyPointerNavigation, GetNodeCopiesAndGetNodeViewWraps) {
  PropertyList list("o%n%[a%ib%S%]e%n%[%]i%i", 1, "text", 2);
  const PropertyList copy = list["o"].GetNode();
  EXPECT_TRUE(copy.OwnsData());
  EXPECT_EQ(copy, PropertyList("a%ib%S", 1, "text"));
  EXPECT_EQ(copy.GetMagic(), M);

  // Starts with its own content to show that GetNodeView replaces what the target held.
  PropertyList view("x%i", 5);
  ASSERT_TRUE(list["o"].GetNodeView(view));
  EXPECT_FALSE(view.OwnsData());
  // The view points straight into the list's buffer, so it depends on that buffer staying alive
  // and in place; the copy from GetNode owns its data.
  EXPECT_EQ(view.GetData(), list.GetData() + list["o"].GetContentPointer().GetPointer());
  EXPECT_STREQ(view["b"].GetString(), "text");

  const PropertyList empty = list["e"].GetNode();
  EXPECT_EQ(empty.GetSize(), 0);
  // An empty node has no bytes to take the magic from, yet the copy must still carry M.
  EXPECT_EQ(empty.GetMagic(), M);
  ASSERT_TRUE(list["e"].GetNodeView(view));
  EXPECT_EQ(view.GetSize(), 0);
  EXPECT_TRUE(view.IsEmpty());

  // For a non-node GetNode gives an empty list, the same size as for an empty node. GetNodeView
  // tells them apart by returning false, and then leaves its argument as it was.
  EXPECT_EQ(list["i"].GetNode().GetSize(), 0);
  PropertyList untouched("x%i", 5);
  EXPECT_FALSE(list["i"].GetNodeView(untouched));
  EXPECT_EQ(untouched["x"].GetSInt32(), 5);
  EXPECT_FALSE(list["none"].GetNodeView(untouched));
}

// Writing through a view would change or grow memory that it does not own. Overwriting a and
// appending new each log the ownership assertion, and the source list keeps its bytes.
TEST(PropertyPointerNavigation, ANodeViewIsOnlyRead) {
  PropertyList list("o%n%[a%i%]", 1);
  PropertyList view;
  ASSERT_TRUE(list["o"].GetNodeView(view));
  const std::vector<UInt8> before = BytesOf(list);
  Capture capture;
  view["a"].SetInt32(2);
  view["new"].SetInt32(3);
  EXPECT_EQ(BytesOf(list), before);
  EXPECT_EQ(capture.Count("ASSERT FAILED: mMyData"), 2u);
}

// ---- Arrays and nodes -----------------------------------------------------------------------

TEST(PropertyPointerArrays, AddToArrayEndThreeTimes) {
  PropertyList list("RawAnalyzerUIDs%a%[%]after%i", 7);
  const SInt32 node = list.FindName("RawAnalyzerUIDs");
  // Insertions happen behind this word, so its offset stays valid through the loop although the
  // list grows.
  const SInt32 sizeWord = list.__skip_name(node) + 4;
  const char* uids[] = {"uid.one", "uid.two", "uid.three"};
  UInt32 expectedSize = 0;
  for (const char* uid : uids) {
    const PropertyList entry("%s", uid);
    ASSERT_TRUE(list["RawAnalyzerUIDs"].AddToArrayEnd(entry));
    // The node's size must grow by exactly the entry's bytes: 16, then 32, then 50.
    expectedSize += static_cast<UInt32>(entry.GetSize());
    EXPECT_EQ(WordAt(list, sizeWord), expectedSize);
  }
  EXPECT_EQ(list["RawAnalyzerUIDs"].Count(), 3);
  EXPECT_STREQ(list["RawAnalyzerUIDs"][2].GetString(), "uid.three");
  EXPECT_EQ(list["after"].GetSInt32(), 7);
  Golden g;
  // Text lengths include the terminator, so the 15-character name has 16. The 50 counts the three
  // entries, 8 + 8, 8 + 8 and 8 + 10 bytes, but not the node's two closing words.
  g.W(M + 5).W(16).Text("RawAnalyzerUIDs").W(M + 0).W(50);
  g.W(M + 4).W(8).Text("uid.one").W(M + 4).W(8).Text("uid.two").W(M + 4).W(10).Text("uid.three");
  g.W(M + 9).W(0xAAAABBBB);
  g.W(M + 5).W(6).Text("after").W(M + 2).W(7);
  EXPECT_EQ(BytesOf(list), g.bytes);
  EXPECT_TRUE(PropertyList::IsValidPropertyListData(list.GetData(), list.GetSize(), nullptr, nullptr));
}

TEST(PropertyPointerArrays, AddToArrayEndOnOtherCursors) {
  PropertyList list("o%n%[a%i%]", 1);
  ASSERT_TRUE(list["o"]["a"].AddToArrayEnd(PropertyList("b%i", 2)));  // end of a's level
  EXPECT_EQ(list["o"].Count(), 2);
  ASSERT_TRUE(list["missing"].AddToArrayEnd(PropertyList("c%i", 3)));  // end of the data
  EXPECT_EQ(list.GetChild(0, 1), list.FindName("c"));
  // The node is begun but not ended, so its end is the end of the data. The appended 4 and the
  // later AddInt32(5) must land in the same array, giving a count of 2.
  PropertyList open;
  open.BeginNodeNamed("array");
  ASSERT_TRUE(open["array"].AddToArrayEnd(PropertyList("%i", 4)));  // an open node at the end
  open.AddInt32(5);
  open.EndNode();
  EXPECT_EQ(open["array"].Count(), 2);
  EXPECT_TRUE(PropertyList::IsValidPropertyListData(open.GetData(), open.GetSize(), nullptr, nullptr));
  PropertyList nested;  // two open nodes: the outer one's end is the end of the data
  nested.BeginNodeNamed("outer");
  nested.BeginNodeNamed("inner");
  ASSERT_TRUE(nested["outer"].AddToArrayEnd(PropertyList("%i", 6)));
  // Checked while both nodes are still open: the data must already be valid before the EndNode
  // calls.
  EXPECT_TRUE(PropertyList::IsValidPropertyListData(nested.GetData(), nested.GetSize(), nullptr, nullptr));
  nested.EndNode();
  nested.EndNode();
  // The entry was added through outer but belongs to inner, because inner was the node still open
  // at the end of the data.
  EXPECT_EQ(nested["outer"]["inner"].Count(), 1);
  Golden foreign;
  // One integer entry whose type word is not built on M. Appending it would mix two magics in one
  // list, so it is refused.
  foreign.W(0x11111102u).W(1);
  EXPECT_FALSE(list["o"].AddToArrayEnd(PropertyList(foreign.bytes.data(), 8)));
  EXPECT_FALSE(PropertyPointer().AddToArrayEnd(PropertyList("%i", 1)));
}

TEST(PropertyPointerNodes, SetNodeOnAMissingNameAppendsTheNode) {
  PropertyList request("Name%S", "CallFeatureAlgorithmSync");
  const PropertyList parameters("a%ib%i", 1, 2);
  ASSERT_TRUE(request["pParameters"].SetNode(parameters));
  Golden g;
  g.W(M + 5).W(5).Text("Name").W(M + 4).W(25).Text("CallFeatureAlgorithmSync");
  // The size 36 is two named integers of 18 bytes each: 10 for the name entry and 8 for the value.
  g.W(M + 5).W(12).Text("pParameters").W(M + 0).W(36);
  g.W(M + 5).W(2).Text("a").W(M + 2).W(1).W(M + 5).W(2).Text("b").W(M + 2).W(2);
  g.W(M + 9).W(0xAAAABBBB);
  EXPECT_EQ(BytesOf(request), g.bytes);

  // AddNodeNamed must give the same bytes as setting the missing name, so the two routes are
  // interchangeable.
  PropertyList viaAdd("Name%S", "CallFeatureAlgorithmSync");
  EXPECT_EQ(viaAdd.AddNodeNamed("pParameters", parameters), kQorError_NoError);
  EXPECT_EQ(viaAdd, request);
}

// The content being inserted is the list that is being changed, so it has to be taken as it was
// before the list grows or its buffer moves.
TEST(PropertyPointerNodes, SetNodeWithTheListItself) {
  PropertyList list("a%ib%S", 1, "two");
  const PropertyList before = list;
  ASSERT_TRUE(list["self"].SetNode(list));
  EXPECT_EQ(list["self"].GetNode(), before);
  // The source now contains self already. The result is a, b and a self that holds a, b and the
  // earlier self, one level deeper than before.
  ASSERT_TRUE(list["self"].SetNode(list));  // now the node exists: its content is replaced
  EXPECT_EQ(list.Count(), 3);
  EXPECT_TRUE(PropertyList::IsValidPropertyListData(list.GetData(), list.GetSize(), nullptr, nullptr));
  PropertyList expected = before;
  expected["self"].SetNode(before);
  EXPECT_EQ(list["self"].GetNode(), expected);
}

TEST(PropertyPointerNodes, SetNodeAndSetNodeChecked) {
  PropertyList list("o%n%[a%i%]i%i", 1, 2);
  const PropertyList content("x%iy%i", 3, 4);
  EXPECT_TRUE(list["o"].SetNode(content));
  EXPECT_EQ(list["o"].GetNode(), content);
  // An empty list is valid content: it empties the node but does not remove it.
  EXPECT_TRUE(list["o"].SetNodeChecked(PropertyList()));
  EXPECT_EQ(list["o"].Count(), 0);
  // The four refusals that follow, a non-node, the same through SetNode, a missing child and a
  // cursor with neither position nor name, must leave the list byte for byte the same.
  const std::vector<UInt8> before = BytesOf(list);
  EXPECT_FALSE(list["i"].SetNodeChecked(content));
  EXPECT_FALSE(list["i"].SetNode(content));
  EXPECT_FALSE(list["o"]["missing"].SetNode(content));
  EXPECT_FALSE(PropertyPointer(-1, &list).SetNode(content));
  EXPECT_EQ(BytesOf(list), before);
  EXPECT_TRUE(list["new"].SetNodeChecked(content));
  EXPECT_EQ(list["new"].GetNode(), content);
}

TEST(PropertyPointerNodes, InsertListAtPointerChecksTheList) {
  PropertyList list("a%ib%i", 1, 2);
  PropertyList other("c%i", 3);
  // Unlike SetNode, inserting needs an existing position, so a missing name is refused and not
  // appended.
  EXPECT_FALSE(list.InsertListAtPointer(list["none"], other));
  // The new entries go in front of the property pointed at: x takes index 1 and b moves back.
  ASSERT_TRUE(list.InsertListAtPointer(list["b"], PropertyList("x%i", 9)));
  EXPECT_EQ(list.GetChild(0, 1), list.FindName("x"));
  Capture capture;
  // A cursor from another list is reported, but its offset is still applied to this one. c is at
  // offset 0 in other, so y becomes the first property here.
  EXPECT_TRUE(list.InsertListAtPointer(other["c"], PropertyList("y%i", 8)));
  EXPECT_EQ(capture.Count("QORFoundation: ASSERT FAILED: inPPointer.mPList == this -> (PropertyListWriting.cpp, "), 1u);
  EXPECT_EQ(list.FindName("y"), 0);
}

}  // namespace
}  // namespace QOR
