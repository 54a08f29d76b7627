// QOR::DataCacheSample: construction, Init's reuse of the payload, and the embedded record, which
// must always describe the object that holds it (also after copies and moves).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "DataCacheSample.h"
#include "LogCapture.h"
#include "QorPrinters.h"

namespace QOR {
namespace {

// Checks DataCacheSample from outside, through its getters and the C record inside it. Payload
// copies the block by length, so zero bytes count in a comparison, and ExpectRecordDescribes holds
// the record against the getters by address. Samples are filled by constructor, Init, copy, move
// or the record's own callback, and these two helpers compare the results. An empty sample is read
// through GetSize and GetData instead, since its block is null.
std::string Payload(const DataCacheSample& s) {
  return std::string(reinterpret_cast<const char*>(s.GetData()), static_cast<size_t>(s.GetSize()));
}

// The record points at its own sample, its UID text and its payload.
void ExpectRecordDescribes(const DataCacheSample& s) {
  const SampleData* record = s.GetSampleData();
  EXPECT_EQ(record->mContext, &s);
  EXPECT_EQ(record->SetData, &DataCacheSample::SetDataCallback);
  // An empty UID is held as a null mGUID, which DefaultSampleIsEmpty checks separately, so null
  // passes here. EXPECT_EQ compares char pointers by address: the record has to share the sample's
  // own text, and equal letters elsewhere fail.
  if (record->mGUID != nullptr) {
    EXPECT_EQ(record->mGUID, s.GetUid().c_str());
  }
  EXPECT_EQ(record->mData, s.GetData());
  EXPECT_EQ(record->mSize, s.GetSize());
}

TEST(DataCacheSampleTest, DefaultSampleIsEmpty) {
  DataCacheSample s;
  EXPECT_TRUE(s.GetUid().empty());
  EXPECT_TRUE(s.GetTime().IsInvalid());
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetData(), nullptr);
  EXPECT_EQ(s.GetSampleData()->mGUID, nullptr);
  ExpectRecordDescribes(s);
}

TEST(DataCacheSampleTest, ConstructorsCopyOrZeroFillThePayload) {
  const DataCacheSample copied(UTF8String("t"), AvTime(1.5), 3, "abc");
  EXPECT_EQ(Payload(copied), "abc");
  EXPECT_EQ(copied.GetTime(), AvTime(1.5));
  ExpectRecordDescribes(copied);

  // A size with a null source gives zero bytes. The expected string needs its explicit count,
  // because one built from a plain literal would end at the first zero.
  const DataCacheSample zeros(UTF8String("t"), AvTime(1.5), 4, nullptr);
  EXPECT_EQ(Payload(zeros), std::string(4, '\0'));

  const DataCacheSample value(UTF8String("v"), 0x01020304, AvTime(2.0));
  ASSERT_EQ(value.GetSize(), 4);
  SInt32 stored = 0;
  std::memcpy(&stored, value.GetData(), 4);
  EXPECT_EQ(stored, 0x01020304);

  SampleData record{};
  record.mGUID = "rec";
  record.mTimeStamp = AvTime(3, 2).GetValue();
  record.mSize = 8;
  record.mData = nullptr;
  // mContext and SetData are null in this record, so construction rests on the other fields alone.
  // Numerator and denominator are compared one by one because 3/2 itself has to survive, not just
  // its value of 1.5.
  const DataCacheSample fromRecord(record);
  EXPECT_EQ(fromRecord.GetUid(), UTF8String("rec"));
  EXPECT_EQ(fromRecord.GetTime().GetNum(), 3);
  EXPECT_EQ(fromRecord.GetTime().GetDenom(), 2);
  EXPECT_EQ(Payload(fromRecord), std::string(8, '\0'));
  ExpectRecordDescribes(fromRecord);
}

TEST(DataCacheSampleTest, NegativeSizeIsRefusedWith2) {
  QOR::Test::LogCapture log;
  DataCacheSample s;
  EXPECT_EQ(s.Init(UTF8String("t"), AvTime(1.0), -1), kQorError_InvalidParameter);
  EXPECT_EQ(s.GetSize(), 0);
  // A constructor returns no error, so the refusal shows as an empty sample and a logged
  // assertion. The expected text quotes the asserted expression, so renaming its variables breaks
  // the check.
  const DataCacheSample bad(UTF8String("t"), AvTime(1.0), -5, "abc");
  EXPECT_EQ(bad.GetSize(), 0);
  EXPECT_EQ(bad.GetData(), nullptr);
  EXPECT_TRUE(log.Contains("ASSERT FAILED: kQorError_NoError == Init(g, t, size)"));
  EXPECT_FALSE(s.SetData(nullptr, "abc", -3, "t"));
}

TEST(DataCacheSampleTest, InitKeepsTheBytesWhenUidAndSizeMatch) {
  DataCacheSample s(UTF8String("t"), AvTime(1.0), 3, "abc");
  const UInt8* before = s.GetData();
  EXPECT_EQ(s.Init(UTF8String("t"), AvTime(2.0), 3), kQorError_NoError);
  EXPECT_EQ(s.GetData(), before);
  EXPECT_EQ(Payload(s), "abc");
  EXPECT_EQ(s.GetTime(), AvTime(2.0));
  // Another size or UID gets a new block.
  EXPECT_EQ(s.Init(UTF8String("u"), AvTime(2.0), 5), kQorError_NoError);
  EXPECT_EQ(s.GetSize(), 5);
  EXPECT_EQ(s.GetUid(), UTF8String("u"));
  // The UID matches but the size goes from 5 to 0, so the old block must not be kept: an empty
  // sample has a null pointer.
  EXPECT_EQ(s.Init(UTF8String("u"), AvTime(2.0), 0), kQorError_NoError);
  EXPECT_EQ(s.GetData(), nullptr);
  ExpectRecordDescribes(s);
}

TEST(DataCacheSampleTest, CopiesAndMovesReinitialiseTheirRecord) {
  DataCacheSample original(UTF8String("track"), AvTime(1.5), 3, "abc");
  DataCacheSample copy(original);
  EXPECT_EQ(Payload(copy), "abc");
  EXPECT_NE(copy.GetData(), original.GetData());
  ExpectRecordDescribes(copy);

  DataCacheSample assigned;
  assigned = original;
  EXPECT_EQ(assigned.GetUid(), UTF8String("track"));
  ExpectRecordDescribes(assigned);
  DataCacheSample& alias = assigned;
  assigned = alias;  // self-assignment changes nothing
  EXPECT_EQ(Payload(assigned), "abc");

  // Noted before the move, to prove that the block is handed over and not copied. The source must
  // then let go of it, or two samples would hold one block.
  const UInt8* block = original.GetData();
  DataCacheSample moved(std::move(original));
  EXPECT_EQ(moved.GetData(), block);
  EXPECT_EQ(Payload(moved), "abc");
  ExpectRecordDescribes(moved);
  EXPECT_EQ(original.GetSize(), 0);  // NOLINT: the moved-from sample is empty and usable
  EXPECT_EQ(original.GetData(), nullptr);
  ExpectRecordDescribes(original);

  DataCacheSample target(UTF8String("x"), AvTime(9.0), 1, "z");
  target = std::move(moved);
  EXPECT_EQ(Payload(target), "abc");
  ExpectRecordDescribes(target);
  ExpectRecordDescribes(moved);
}

TEST(DataCacheSampleTest, TheRecordCallbackRefillsItsSample) {
  DataCacheSample s;
  SampleData* record = s.GetSampleData();
  const AvTime t(4.25);
  // The callback receives only the record and finds the sample through mContext. The length 7
  // leaves out the terminator of "payload".
  ASSERT_TRUE(record->SetData(record, &t, "payload", 7, "from.callback"));
  EXPECT_EQ(s.GetUid(), UTF8String("from.callback"));
  EXPECT_EQ(s.GetTime(), t);
  EXPECT_EQ(Payload(s), "payload");
  ExpectRecordDescribes(s);
  // The empty sample a failed read hands over.
  const AvTime invalid = AvTime::Invalid();
  ASSERT_TRUE(record->SetData(record, &invalid, nullptr, 0, ""));
  EXPECT_TRUE(s.GetUid().empty());
  EXPECT_TRUE(s.GetTime().IsInvalid());
  EXPECT_EQ(s.GetSize(), 0);
  // A record without its owner is refused.
  SampleData orphan{};
  EXPECT_FALSE(DataCacheSample::SetDataCallback(&orphan, &t, "x", 1, "u"));
  EXPECT_FALSE(DataCacheSample::SetDataCallback(nullptr, &t, "x", 1, "u"));
}

}  // namespace
}  // namespace QOR
