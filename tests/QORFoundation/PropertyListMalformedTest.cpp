// Every reader of a property list (and the writers that follow a reader's answer) on damaged
// bytes: prefixes of valid lists, broken size words, trailing names and bytes, nodes that run past
// the end, and the magic-0 twins of all of them. Each must return, stay inside the bytes (the
// sanitize build checks this) and answer within the data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PropertyList.h"

namespace QOR {
namespace {

// The magic that a list built here carries in the upper three bytes of each type word; the low
// byte is zero and takes the code. The builders below make valid lists, Damaged turns each into a
// corpus of broken ones, and RunCorpus sends every entry through a ReaderRun, which checks bounds
// and agreement between readers rather than exact answers.
constexpr UInt32 M = 0x74AE9100u;

// Copies the word out because records are not aligned: names have odd lengths, so the second
// record of Request starts at 13. The caller must leave four bytes after the offset.
UInt32 Word(const std::vector<UInt8>& bytes, size_t at) {
  UInt32 word;
  std::memcpy(&word, bytes.data() + at, 4);
  return word;
}

void PutWord(std::vector<UInt8>* bytes, size_t at, UInt32 word) { std::memcpy(bytes->data() + at, &word, 4); }

// The records of a valid list, found by the test's own walk: offset and code of each.
std::vector<std::pair<size_t, UInt32>> RecordsOf(const std::vector<UInt8>& bytes, UInt32 magic) {
  std::vector<std::pair<size_t, UInt32>> records;
  size_t at = 0;
  // A record has at least a type word and one more word, so fewer than 8 remaining bytes end the
  // walk.
  while (at + 8 <= bytes.size()) {
    const UInt32 code = Word(bytes, at) - magic;
    records.push_back({at, code});
    if (code == 0 || code == 1) {
      // Steps over the node's header only, so the walk goes on into the content and lists nested
      // records too.
      at += 8;
    } else if (code == 2 || code == 3 || code == 9 || code == 10) {
      at += 8;
    } else if (code == 8 || code == 11 || code == 12) {
      at += 12;
    } else {
      // The size word counts the payload alone: a name of size 5 at offset 0 puts the next record
      // at 13.
      at += 8 + Word(bytes, at + 4);
    }
  }
  return records;
}

std::vector<UInt8> MagicZeroTwin(const std::vector<UInt8>& bytes) {
  std::vector<UInt8> twin = bytes;
  // Subtracting M leaves the bare code, 0x74AE9105 becoming 5. No length changes, so positions in
  // the twin equal those in the original.
  for (const auto& record : RecordsOf(bytes, M)) PutWord(&twin, record.first, record.second);
  return twin;
}

std::vector<UInt8> BytesOf(const PropertyList& list) {
  return std::vector<UInt8>(list.GetData(), list.GetData() + list.GetSize());
}

std::vector<UInt8> Request() { return BytesOf(PropertyList("Name%SpFeatureUID%s", "Ingest", "a")); }

std::vector<UInt8> Nested() {
  PropertyList list("bare%|o%n%[i%ij%jd%dz%zs%Sb%bu%I%]", 1, static_cast<SInt64>(2), 3.0, 1, "str", 4);
  list.BeginNodeNamed("p");
  list.AddBinary("bin", "abc", 3);
  list.AddUInt32Named("u", 5);
  list.BeginNode();
  list.AddString("in an array");
  list.AddName("last");  // a bare name before the level end
  list.EndNode();
  list.EndNode();
  list.AddName("trailing");
  return BytesOf(list);
}

// Above the index-cache threshold, with nodes at two levels.
std::vector<UInt8> Wide() {
  PropertyList list;
  list.BeginNodeNamed("array");
  for (SInt32 i = 0; i < 40; ++i) {
    if (i % 8 == 0) {
      list.BeginNode();
      list.AddInt32Named("k1", i);
      list.AddStringNamed("x", "value");
      list.EndNode();
    } else {
      list.AddInt32(i);
    }
  }
  list.EndNode();
  list.AddStringNamed("k1", "top");
  return BytesOf(list);
}

// The damaged forms of one valid list.
std::vector<std::vector<UInt8>> Damaged(const std::vector<UInt8>& valid, size_t prefixStep) {
  std::vector<std::vector<UInt8>> corpus;
  // Every length up to 16 is tried, then each prefixStep-th; the full length is left out because
  // that would be the undamaged list.
  for (size_t n = 0; n < valid.size(); n += (n < 16 ? 1 : prefixStep)) {
    corpus.emplace_back(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
  }
  const auto records = RecordsOf(valid, M);
  for (const auto& record : records) {
    const UInt32 code = record.second;
    const bool sized = code == 0 || code == 1 || code == 4 || code == 5 || code == 6 || code == 7;
    if (!sized) continue;
    // Zero; a value that wraps to 0 when the 8 header bytes are added in 32 bits; the largest
    // SInt32, which overflows on the same addition; a payload ending 8 bytes past the data; and
    // one far past it. For the first record of Request the fourth is 58 where 50 bytes remain.
    for (UInt32 size : {0u, 0xFFFFFFF8u, 0x7FFFFFFFu,
                        static_cast<UInt32>(valid.size() - record.first - 8 + 8),
                        static_cast<UInt32>(valid.size() + 1000)}) {
      std::vector<UInt8> bytes = valid;
      PutWord(&bytes, record.first + 4, size);
      corpus.push_back(bytes);
    }
    if (code == 4 || code == 5) {  // the NUL replaced
      std::vector<UInt8> bytes = valid;
      // The last payload byte: for the name at 0 with size 5 that is offset 12. The stored size
      // counts the NUL, so this stays inside the record.
      bytes[record.first + 8 + Word(valid, record.first + 4) - 1] = 'X';
      corpus.push_back(bytes);
    }
  }
  for (const auto& record : records) {  // an unknown code and a foreign magic in place of a record
    std::vector<UInt8> unknown = valid;
    PutWord(&unknown, record.first, M + 33);
    corpus.push_back(unknown);
    std::vector<UInt8> foreign = valid;
    PutWord(&foreign, record.first, 0x12345600u + record.second);
    corpus.push_back(foreign);
  }
  std::vector<UInt8> bareName = valid;
  // A whole 10-byte name record, type word M + 5 and size 2, with no value after it.
  for (UInt8 b : std::initializer_list<UInt8>{0x05, 0x91, 0xAE, 0x74, 0x02, 0x00, 0x00, 0x00, 't', 0x00}) bareName.push_back(b);
  corpus.push_back(bareName);
  // One to three bytes cannot hold a type word, so they leave a ragged end both after the list and
  // after the bare name.
  for (size_t extra = 1; extra <= 3; ++extra) {
    std::vector<UInt8> bytes = valid;
    bytes.insert(bytes.end(), extra, 0x05);
    corpus.push_back(bytes);
    std::vector<UInt8> afterName = bareName;
    afterName.insert(afterName.end(), extra, 0x91);
    corpus.push_back(afterName);
  }
  return corpus;
}

// Runs every reader over the bytes, wrapped in a block of exactly their size.
class ReaderRun {
 public:
  explicit ReaderRun(const std::vector<UInt8>& bytes) : mBytes(bytes) {}

  void Run(size_t offsetStep) {
    // Passes a definite null for the empty entry, since data() of an empty vector need not be
    // null.
    const UInt8* begin = mBytes.empty() ? nullptr : mBytes.data();
    const SInt32 size = static_cast<SInt32>(mBytes.size());
    // Starts at -1 so that the range check below fails if the validator returns without setting
    // it.
    SInt32 okBytes = -1;
    UTF8String error;
    const bool valid = PropertyList::IsValidPropertyListData(begin, size, &okBytes, &error);
    EXPECT_GE(okBytes, 0);
    EXPECT_LE(okBytes, size);
    if (valid) {
      EXPECT_EQ(okBytes, size);
    }

    // The view reads mBytes in place while the copy has its own block; both go through the same
    // readers below.
    PropertyList view(begin, size);
    PropertyList copy(view);
    EXPECT_TRUE(copy == view);
    EXPECT_TRUE(view == copy);
    Equality(view);
    for (PropertyList* list : {&view, &copy}) {
      mList = list;
      Whole();
      // Starts at -1, the answer for "not found", and may reach one past the end. Most offsets
      // fall inside a record, where arbitrary payload bytes are read as type words.
      for (SInt32 p = -1; p <= size + 1; p += static_cast<SInt32>(p < 8 ? 1 : offsetStep)) At(p);
      Cursor(list->Begin(), 0);
      // An index without a child falls back to 0, so a short list does not ask for missing
      // subscripts.
      for (SInt32 i = 0; i < 4; ++i) Cursor((*list)[list->GetChild(0, i) >= 0 ? i : 0], 0);
    }
    Writers();
  }

 private:
  // Lists of other sizes: the longer one's tail is walked record by record.
  void Equality(const PropertyList& view) {
    const SInt32 size = view.GetSize();
    PropertyList half(mBytes.data(), size / 2);
    (void)(view == half);
    (void)(half == view);
    if (size < 4) return;  // below 4 bytes the longer list would take another magic
    // The tail is two 8-byte records. Level ends are ignored at the end of a longer list, so two
    // of them keep the lists equal, while an SInt32 in first place makes them differ.
    for (const bool levelEnds : {true, false}) {
      std::vector<UInt8> longer = mBytes;
      longer.resize(longer.size() + 16);
      PutWord(&longer, mBytes.size(), view.GetMagic() + (levelEnds ? 9u : 2u));
      PutWord(&longer, mBytes.size() + 4, 0);  // the reserved word is not compared
      PutWord(&longer, mBytes.size() + 8, view.GetMagic() + 9u);
      PutWord(&longer, mBytes.size() + 12, 0xAAAABBBBu);
      const PropertyList other(longer.data(), static_cast<SInt32>(longer.size()));
      EXPECT_EQ(view == other, levelEnds);
      EXPECT_EQ(other == view, levelEnds);
      // Shortens the buffer that the list other still wraps with its old size, so other must not
      // be read after this line.
      longer.pop_back();  // a tail that is not whole records
      const PropertyList ragged(longer.data(), static_cast<SInt32>(longer.size()));
      EXPECT_FALSE(view == ragged);
    }
  }

  // Measures against the list that mList points to, so Run must set mList before any reader check.
  // A zero length at the very end counts as inside.
  bool Inside(const void* pointer, SInt64 n) const {
    const UInt8* at = static_cast<const UInt8*>(pointer);
    return at >= mList->GetData() && n >= 0 && at + n <= mList->GetData() + mList->GetSize();
  }

  void Whole() {
    const SInt32 count = mList->Count();
    EXPECT_GE(count, 0);
    // No record is shorter than 8 bytes, so the data holds at most size / 8 properties; one more
    // is allowed for a damaged end.
    EXPECT_LE(count, mList->GetSize() / 8 + 1);
    EXPECT_EQ(mList->IsEmpty(), count == 0);
    // Some of these names exist only inside nodes or in another of the lists, so both answers of
    // FindName get exercised.
    for (const char* name : {"Name", "k1", "x", "last", "trailing", "", "pFeatureUID"}) {
      const SInt32 found = mList->FindName(name);
      EXPECT_LT(found, mList->GetSize());
      EXPECT_EQ(mList->HasProperty(name), found >= 0);
    }
    // Runs one index past each end: GetChild must answer a position for exactly the indexes Count
    // covers.
    for (SInt32 i = -1; i <= count; ++i) {
      const SInt32 child = mList->GetChild(0, i);
      EXPECT_EQ(child >= 0, i >= 0 && i < count);
      EXPECT_LT(child, mList->GetSize());
    }
  }

  void At(SInt32 p) {
    const SInt32 size = mList->GetSize();
    SInt32 i32;
    UInt32 u32;
    SInt64 i64;
    Float64 f64;
    bool flag;
    const char* text = nullptr;
    const void* bytes = nullptr;
    SInt32 n = 0;
    // The answers are dropped because at an arbitrary offset either one may be right; these calls
    // only have to return and stay in bounds.
    mList->IsNode(p);
    mList->IsInt32(p);
    mList->IsUInt32(p);
    mList->IsDouble(p);
    mList->IsBool(p);
    mList->IsInt64(p);
    mList->GetInt32(p, &i32);
    mList->GetUInt32(p, &u32);
    mList->GetInt64(p, &i64);
    mList->GetDouble(p, &f64);
    mList->GetBool(p, &flag);
    if (mList->GetString(p, &text)) {
      EXPECT_TRUE(mList->IsString(p));
      // Fatal, because with a pointer outside the data the room computed next would wrap to a huge
      // size and memchr would run off.
      ASSERT_TRUE(Inside(text, 1));
      const size_t room = static_cast<size_t>(mList->GetData() + size - reinterpret_cast<const UInt8*>(text));
      EXPECT_NE(std::memchr(text, 0, room), nullptr);
    }
    if (mList->GetBinary(p, &bytes, &n)) {
      EXPECT_TRUE(mList->IsBinary(p));
      EXPECT_TRUE(Inside(bytes, n));
    }
    if (mList->GetName(p, &text, &n)) {
      EXPECT_TRUE(Inside(text, n));
      // The length from GetName includes the NUL, so the last counted byte must be it.
      EXPECT_EQ(text[n - 1], '\0');
    }
    if (p >= 0 && p <= size) {
      const SInt32 next = mList->__next(p);
      // Next may equal p, as it does at the end of the data, but must never go backwards, or a
      // walk could loop.
      EXPECT_GE(next, p);
      EXPECT_LE(next, size);
      const SInt32 value = mList->__skip_name(p);
      EXPECT_GE(value, p);
      EXPECT_LE(value, size);
    }
    EXPECT_LE(mList->GetLevelEnd(p), size);
    const SInt32 children = mList->CountChildren(p);
    EXPECT_GE(children, 0);
    for (SInt32 i = 0; i < 3; ++i) {
      const SInt32 child = mList->GetChild(p, i);
      EXPECT_LT(child, size);
      if (child >= 0) {
        EXPECT_GE(child, p);
      }
    }
    EXPECT_LT(mList->FindNameFrom("x", p), size);
    std::vector<SInt32> enclosing;
    if (mList->__get_enclosing_containers(p, &enclosing)) {
      for (size_t i = 0; i < enclosing.size(); ++i) {
        // Containers come outermost first, each starting before p and after the one that holds it.
        EXPECT_LT(enclosing[i], p);
        if (i > 0) {
          EXPECT_GT(enclosing[i], enclosing[i - 1]);
        }
      }
    }
  }

  void Cursor(const PropertyPointer& cursor, int depth) {
    // The count is never reset, so 400 is the budget for the whole run over both lists. With up to
    // six children per cursor, depth alone would allow far too many visits.
    if (depth > 8 || ++mCursors > 400) return;
    SInt32 i32;
    SInt64 i64;
    cursor.GetSInt32Out(&i32);
    cursor.GetSInt64Out(&i64);
    cursor.GetString();
    cursor.GetName();
    cursor.IsNode();
    const SInt32 count = cursor.Count();
    EXPECT_GE(count, 0);
    cursor.GetSibling(1);
    cursor.HasProperty("x");
    cursor["k1"];
    const PropertyList node = cursor.GetNode();
    EXPECT_LE(node.GetSize(), mList->GetSize());
    node.Count();
    PropertyList view;
    if (cursor.GetNodeView(view)) {
      // The view must cover exactly the bytes that the cursor reports as the node's size.
      EXPECT_EQ(view.GetSize(), cursor.GetNodeSize());
      view.Count();
      view.FindName("x");
    }
    for (SInt32 i = 0; i < count && i < 6; ++i) Cursor(cursor[i], depth + 1);
  }

  // The writers that act on a reader's answer, on an owned copy of the bytes.
  void Writers() {
    PropertyList owned;
    // SetData refuses fewer than 4 bytes; for those entries the writers work on an empty list.
    if (mBytes.size() >= 4) owned.SetData(mBytes.data(), static_cast<SInt32>(mBytes.size()), true);
    for (SInt32 i = 0; i < 6; ++i) {
      // Looked up afresh on each turn, because the write before may have moved every later
      // property.
      const SInt32 child = owned.GetChild(0, i);
      if (child < 0) break;
      PropertyPointer cursor(child, &owned);
      if (cursor.IsString()) cursor.SetString("a replacement text");
      if (cursor.IsInt32()) cursor.SetInt32(1);
      if (cursor.IsNode()) {
        cursor.AddToArrayEnd(PropertyList("%s", "entry"));
        // Takes a new cursor after the array has grown instead of reusing the one above.
        PropertyPointer(owned.GetChild(0, i), &owned).SetNode(PropertyList("k%i", 1));
      }
    }
    owned.AddInt32Named("added", 2);
    // Here the source is the list being changed, so its bytes may move while they are being read.
    // The SetNode below does the same through a name.
    owned.Append(owned);
    owned["node"].SetNode(owned);
    owned.Count();
  }

  // The wrapping lists point into this vector, so it must not change while they are in use.
  std::vector<UInt8> mBytes;
  PropertyList* mList = nullptr;
  int mCursors = 0;
};

void RunCorpus(const std::vector<std::vector<UInt8>>& corpus, size_t offsetStep) {
  QOR::Test::LogCapture capture;  // readers log unknown codes and stray pointers; keep them quiet
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE("corpus entry " + std::to_string(i) + " of " + std::to_string(corpus[i].size()) + " bytes");
    ReaderRun run(corpus[i]);
    run.Run(offsetStep);
    capture.Clear();
    // A fatal failure only leaves the function it occurs in, so the loop has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(PropertyListMalformed, TheValidListsThemselves) {
  for (const auto& valid : {Request(), Nested(), Wide()}) {
    ASSERT_TRUE(PropertyList::IsValidPropertyListData(valid.data(), static_cast<SInt32>(valid.size()), nullptr, nullptr));
    const std::vector<UInt8> twin = MagicZeroTwin(valid);
    ASSERT_TRUE(PropertyList::IsValidPropertyListData(twin.data(), static_cast<SInt32>(twin.size()), nullptr, nullptr));
    PropertyList a(valid.data(), static_cast<SInt32>(valid.size()));
    PropertyList b(twin.data(), static_cast<SInt32>(twin.size()));
    EXPECT_EQ(a.Count(), b.Count());
    for (SInt32 i = 0; i < a.Count(); ++i) EXPECT_EQ(a.GetChild(0, i), b.GetChild(0, i));
  }
  // Wide comes to 628 bytes; at 512 or fewer its lookups would no longer use the index cache.
  EXPECT_GT(Wide().size(), 512u);
}

TEST(PropertyListMalformed, RequestCorpus) {
  RunCorpus(Damaged(Request(), 1), 1);
  RunCorpus(Damaged(MagicZeroTwin(Request()), 1), 1);
}

TEST(PropertyListMalformed, NestedCorpus) {
  RunCorpus(Damaged(Nested(), 1), 2);
  RunCorpus(Damaged(MagicZeroTwin(Nested()), 3), 3);
}

TEST(PropertyListMalformed, WideCorpus) {
  // Odd steps make the tried offsets fall at changing places within the 8-byte records.
  RunCorpus(Damaged(Wide(), 1), 29);
  RunCorpus(Damaged(MagicZeroTwin(Wide()), 11), 13);
}

TEST(PropertyListMalformed, PrefixesAreValidOnlyAtRecordBoundariesWithClosedNodes) {
  const std::vector<UInt8> valid = Request();
  for (size_t n = 0; n <= valid.size(); ++n) {
    // Ends of the four records. 13 and 48 stop right after a name, which is valid without its
    // value; 0 is too short to check.
    const bool boundary = n == 13 || n == 28 || n == 48 || n == 58;
    EXPECT_EQ(PropertyList::IsValidPropertyListData(valid.data(), static_cast<SInt32>(n), nullptr, nullptr), boundary)
        << n;
  }
}

}  // namespace
}  // namespace QOR
