// TemporalMediaWave: the formats it reports, the chunks it hands out (within the capacity, whole
// sample frames, from the asked time), the end, read failures and data chunks beyond 2 GiB.
#include "TemporalMediaWave.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FileFaultInjector.h"
#include "LogCapture.h"
#include "MediaAccessTestSupport.h"
#include "QorPrinters.h"
#include "WaveFileBuilder.h"

namespace QOR {
namespace {

namespace qt = QOR::Test;
using qt::WaveLayout;

// The outcome of one GetAudioFrame call. The data is cut to the bytes delivered and is empty when
// the call failed, so it can be appended without looking at the answer.
struct Chunk {
  QorError answer;
  SInt32 bytes;
  AvTime start;
  AvTime duration;
  std::vector<UInt8> data;
};

// Each test writes a wave file with Open and then reads it by time through Read or ReadAll. The
// layout is kept in mLayout, so tests can work out the expected data again.
class WaveTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_EQ requires it. A failure in here ends only this helper, and the
  // calling test runs on.
  void Open(const WaveLayout& inLayout) {
    mLayout = inLayout;
    ASSERT_EQ(mMedia.OpenFilePath(mTemp.WriteFile("a.wav", qt::BuildWave(inLayout)).c_str()),
              kQorError_NoError);
  }
  // The default capacity of 1 MiB is above the largest chunk these tests meet, so the reader's own
  // chunk size decides unless a test passes less.
  Chunk Read(const AvTime& inTime, SInt32 inCapacity = 1 << 20) {
    Chunk chunk;
    chunk.data.assign(static_cast<size_t>(inCapacity), 0xEE);
    chunk.bytes = inCapacity;
    chunk.answer = mMedia.GetAudioFrame(&inTime, &chunk.bytes, chunk.data.data(), &chunk.start,
                                        &chunk.duration);
    // The byte count sizes the data only after a success; any other answer leaves the data empty.
    chunk.data.resize(chunk.answer == kQorError_NoError ? static_cast<size_t>(chunk.bytes) : 0);
    return chunk;
  }
  // Reads on as an audio-only ingest does: each chunk at the end of the one before.
  std::vector<Chunk> ReadAll(SInt32 inCapacity = 1 << 20) {
    std::vector<Chunk> chunks;
    AvTime time(0, 1);
    // The limit keeps a reader that never reports an end from hanging the test. A chunk is stored
    // before its answer is checked, so the last element is normally the failed read that ended the
    // loop.
    for (int i = 0; i < 1000; ++i) {
      chunks.push_back(Read(time, inCapacity));
      if (chunks.back().answer != kQorError_NoError) break;
      time = chunks.back().start + chunks.back().duration;
    }
    return chunks;
  }

  qt::TempFolder mTemp;
  qt::LogCapture mLog;
  WaveLayout mLayout;
  TemporalMediaWave mMedia;
};

TEST_F(WaveTest, FormatsOfMonoAndStereo) {
  struct Case {
    uint16_t channels;
    // Turns a byte count into seconds: 44100 frames of 2 bytes for mono, and of 4 bytes for
    // stereo.
    SInt64 chunkDenominator;  // bytes per second
  };
  for (const Case& c : {Case{1, 88200}, Case{2, 176400}}) {
    TemporalMediaWave media;
    const std::string path = mTemp.WriteFile("f.wav", qt::BuildWave(qt::Pcm16Layout(c.channels, 44100, 2.0)));
    ASSERT_EQ(media.OpenFilePath(path.c_str()), kQorError_NoError);
    SInt32 channels = 0, rate = 0, sampleSize = 0, sampleFormat = -1, maxBytes = 0;
    AvTime duration;
    ASSERT_EQ(media.GetAudioFormat(&channels, &rate, &sampleSize, &sampleFormat, &duration,
                                   &maxBytes),
              kQorError_NoError);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(sampleSize, 2);
    EXPECT_EQ(sampleFormat, 0);
    // The largest chunk is the rate times the bytes of one sample, whatever the number of
    // channels. The same 88200 bytes therefore last 1 s in mono and 0.5 s in stereo, as the
    // lengths below confirm.
    EXPECT_EQ(maxBytes, 88200);
    EXPECT_EQ(duration, AvTime(2.0));
    std::vector<UInt8> buffer(88200);
    SInt32 bytes = 88200;
    AvTime start, length;
    const AvTime zero(0.0);
    ASSERT_EQ(media.GetAudioFrame(&zero, &bytes, buffer.data(), &start, &length), kQorError_NoError);
    EXPECT_EQ(bytes, 88200);
    EXPECT_EQ(start.GetNum(), 0);
    EXPECT_EQ(length, AvTime(88200, c.chunkDenominator));
    EXPECT_EQ(length, AvTime(c.channels == 1 ? 1.0 : 0.5));

    // The starting values differ from the expected ones, which shows that a wave file's format
    // call resets the sizes and the pixel format even though it answers kQorError_NoVideo. The
    // duration is the exception and keeps its 3 s.
    SInt32 width = -7, height = -7, pixelFormat = 7, maxVideo = -7;
    AvTime videoDuration(3.0);
    SFrac64 frameRate;
    EXPECT_EQ(media.GetVideoFormat(&width, &height, &pixelFormat, &videoDuration, &frameRate,
                                   &maxVideo),
              kQorError_NoVideo);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(pixelFormat, -1);
    EXPECT_EQ(maxVideo, 0);
    EXPECT_EQ(videoDuration, AvTime(3.0));
    EXPECT_EQ(frameRate.GetNum(), 10000000);
    EXPECT_EQ(frameRate.GetDenom(), 10000000);
    AvTime frameDuration;
    // Unlike the format call, asking for a frame succeeds and gives a duration of 1 s.
    EXPECT_EQ(media.GetVideoFrame(&zero, buffer.data(), 10, &frameDuration), kQorError_NoError);
    EXPECT_EQ(frameDuration, AvTime(1.0));
  }
}

TEST_F(WaveTest, ChunksOfASecondThenTheEndTwice) {
  Open(qt::Pcm16Layout(1, 44100, 2.25));
  const std::vector<Chunk> chunks = ReadAll();
  ASSERT_EQ(chunks.size(), 4u);
  // 2.25 s of mono are 198450 bytes: two full seconds of 88200 and a rest of 22050. The fourth
  // entry in chunks is the end.
  const SInt32 sizes[] = {88200, 88200, 22050};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].answer, kQorError_NoError);
    EXPECT_EQ(chunks[i].bytes, sizes[i]);
    EXPECT_EQ(chunks[i].start, AvTime(static_cast<Float64>(i)));
    const std::string data = qt::WaveData(mLayout, mLayout.dataBytes);
    EXPECT_EQ(std::string(chunks[i].data.begin(), chunks[i].data.end()),
              data.substr(static_cast<size_t>(88200 * i), static_cast<size_t>(sizes[i])));
  }
  EXPECT_EQ(chunks[2].duration, AvTime(0.25));
  // Asking again at the end must give the same answer, with the count and both times at zero.
  for (int repeat = 0; repeat < 2; ++repeat) {
    const Chunk end = Read(AvTime(2.25));
    EXPECT_EQ(end.answer, kQorError_NoAudio);
    EXPECT_EQ(end.bytes, 0);
    EXPECT_EQ(end.start.GetNum(), 0);
    EXPECT_EQ(end.duration.GetNum(), 0);
  }
}

TEST_F(WaveTest, OddDataWithPadAndTrailerGivesExactlyTheData) {
  WaveLayout layout = qt::Pcm16Layout(1, 8000, 0);
  layout.bitsPerSample = 8;
  // An odd count of one-byte frames, which RIFF follows with a pad byte. Chunks of 400, 400 and
  // 201 bytes must add up to the data without the pad or the trailer.
  layout.dataBytes = 1001;
  layout.trailer = "LIST\x04\0\0\0tail";
  Open(layout);
  std::string delivered;
  for (const Chunk& chunk : ReadAll(400)) {
    delivered.append(chunk.data.begin(), chunk.data.end());
  }
  EXPECT_EQ(delivered, qt::WaveData(layout, 1001));
}

TEST_F(WaveTest, APartialLastFrameIsDroppedAndTheEndFollows) {
  WaveLayout layout = qt::Pcm16Layout(2, 100, 0);
  layout.dataBytes = 401;  // 100 frames of 4 bytes and one byte more
  Open(layout);
  const std::vector<Chunk> chunks = ReadAll();
  // The two chunks use up the 100 whole frames. The odd byte is too short for a frame, so the
  // third read is the end and not a chunk of one byte.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].bytes, 200);  // half a second of stereo: rate x bytes per sample
  EXPECT_EQ(chunks[1].bytes, 200);
  EXPECT_EQ(chunks[2].answer, kQorError_NoAudio);
}

TEST_F(WaveTest, TheCapacityBoundsEveryChunk) {
  Open(qt::Pcm16Layout(1, 44100, 2.0));
  // An exact heap block: a write past its end is caught by AddressSanitizer.
  std::unique_ptr<UInt8[]> block(new UInt8[88199]);
  // One byte under a full chunk and odd, so the capacity sets the limit and has to be rounded down
  // to 44099 frames.
  SInt32 bytes = 88199;
  AvTime start, length;
  const AvTime zero(0.0);
  ASSERT_EQ(mMedia.GetAudioFrame(&zero, &bytes, block.get(), &start, &length), kQorError_NoError);
  EXPECT_EQ(bytes, 88198);  // whole sample frames of 2 bytes
  EXPECT_EQ(length, AvTime(88198, 88200));
  // The next chunk starts where this one ended.
  const AvTime next = start + length;
  // The call before replaced the capacity with the bytes delivered, so it has to be set again.
  bytes = 88199;
  ASSERT_EQ(mMedia.GetAudioFrame(&next, &bytes, block.get(), &start, &length), kQorError_NoError);
  EXPECT_EQ(start, AvTime(88198, 88200));
  // The first chunk held frames 0 to 44098, so this one begins with 44099: none lost and none read
  // twice.
  EXPECT_EQ(qt::WaveFrameIndex(block.get(), 2), 44099u);
  // Under one sample frame: 13, nothing delivered.
  UInt8 one = 0xEE;
  bytes = 1;
  EXPECT_EQ(mMedia.GetAudioFrame(&zero, &bytes, &one, &start, &length), kQorError_OutOfMemory);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(one, 0xEE);
  // Null arguments and invalid times.
  const AvTime invalid;
  // The refused call before left 0 here. With a usable capacity back in place, the refusals below
  // come from the argument each one tests.
  bytes = 100;
  EXPECT_EQ(mMedia.GetAudioFrame(nullptr, &bytes, block.get(), &start, &length),
            kQorError_InvalidParameter);
  EXPECT_EQ(mMedia.GetAudioFrame(&zero, nullptr, block.get(), &start, &length),
            kQorError_InvalidParameter);
  EXPECT_EQ(mMedia.GetAudioFrame(&zero, &bytes, nullptr, &start, &length),
            kQorError_InvalidParameter);
  EXPECT_EQ(mMedia.GetAudioFrame(&invalid, &bytes, block.get(), &start, &length),
            kQorError_InvalidParameter);
}

// The asked time alone decides where a chunk begins, not where the last read stopped.
TEST_F(WaveTest, AChunkIsReadFromTheAskedTime) {
  Open(qt::Pcm16Layout(1, 44100, 3.0));
  ASSERT_EQ(Read(AvTime(0.0)).answer, kQorError_NoError);
  ASSERT_EQ(Read(AvTime(1.0)).answer, kQorError_NoError);
  // A fresh pass after a resumed one starts at 0 again.
  Chunk chunk = Read(AvTime(0.0));
  ASSERT_EQ(chunk.answer, kQorError_NoError);
  EXPECT_EQ(chunk.start.GetNum(), 0);
  EXPECT_EQ(qt::WaveFrameIndex(chunk.data.data(), 2), 0u);
  // A resume part-way: the chunk starts at the asked time's sample frame.
  chunk = Read(AvTime(1.5));
  ASSERT_EQ(chunk.answer, kQorError_NoError);
  // 1.5 s is frame 66150, or byte 132300 of 88200 a second. Its index no longer fits in 16 bits,
  // so the data holds 66150 - 65536 = 614.
  EXPECT_EQ(chunk.start, AvTime(66150 * 2, 88200));
  // Two bytes a frame hold the index's low 16 bits.
  EXPECT_EQ(qt::WaveFrameIndex(chunk.data.data(), 2), 66150u & 0xFFFFu);
  // Before the start reads from 0; past the end is the end.
  EXPECT_EQ(Read(AvTime(-1.0)).start.GetNum(), 0);
  EXPECT_EQ(Read(AvTime(99.0)).answer, kQorError_NoAudio);
}

TEST_F(WaveTest, AReadFailureAnswers1AndTheSameChunkReadsAfterwards) {
  Open(qt::Pcm16Layout(1, 44100, 2.0));
  ASSERT_EQ(Read(AvTime(0.0)).answer, kQorError_NoError);
  {
    // Makes the first read inside this block fail. The chunk at 0 was read before the block, so
    // the file is known to be open and readable.
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kRead);
    fault.failAt = 1;
    FileFaultInjector::Scope scope(fault);
    EXPECT_EQ(Read(AvTime(1.0)).answer, kQorError_Failure);
  }
  EXPECT_TRUE(mLog.Contains("the audio data cannot be read"));
  // The failure must not move the reader or close the file: the same time gives the chunk that
  // could not be read, beginning with frame 44100.
  const Chunk chunk = Read(AvTime(1.0));
  ASSERT_EQ(chunk.answer, kQorError_NoError);
  EXPECT_EQ(chunk.start, AvTime(1.0));
  EXPECT_EQ(qt::WaveFrameIndex(chunk.data.data(), 2), 44100u);
}

TEST_F(WaveTest, AFailedOpenLeavesEveryAudioCall1) {
  EXPECT_EQ(mMedia.OpenFilePath((mTemp / "missing.wav").c_str()), kQorError_FileNotFound);
  EXPECT_EQ(mMedia.OpenFilePath(nullptr), kQorError_FileNotFound);
  // After a failed open the answer is a general failure and not kQorError_NoAudio, so a caller
  // cannot mistake it for the normal end of the audio.
  EXPECT_EQ(mMedia.GetAudioFormat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kQorError_Failure);
  EXPECT_EQ(Read(AvTime(0.0)).answer, kQorError_Failure);
  EXPECT_TRUE(mLog.Contains("QORMediaAccess: " + (mTemp / "missing.wav")));
}

TEST_F(WaveTest, ADataChunkOf3GiBReadsInFull) {
  WaveLayout layout;
  layout.bitsPerSample = 8;
  layout.sampleRate = 8000;
  // 3221225472 bytes, which fit the unsigned 32-bit size field of a wave file but not a signed
  // 32-bit count.
  const uint32_t dataBytes = 3u << 30;
  // Sets only the size the header claims, so the builder does not have to produce 3 GiB; the file
  // itself is lengthened below.
  layout.dataSizeField = dataBytes;
  const std::string header = qt::BuildWave(layout);
  const std::string path = mTemp.WriteFile("big.wav", header);
  // Sparse: the file system stores no blocks for the zeros.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size()) + dataBytes), 0);
  ASSERT_EQ(mMedia.OpenFilePath(path.c_str()), kQorError_NoError);
  SInt32 rate = 0;
  AvTime duration;
  ASSERT_EQ(mMedia.GetAudioFormat(nullptr, &rate, nullptr, nullptr, &duration, nullptr),
            kQorError_NoError);
  EXPECT_EQ(mMedia.GetReader().GetFrames(), static_cast<SInt64>(dataBytes));
  // At one byte a frame and 8000 frames a second, the duration is the byte count over 8000.
  EXPECT_EQ(duration, AvTime(static_cast<SInt64>(dataBytes), 8000));
  const std::vector<Chunk> first = {Read(AvTime(0.0), 8000), Read(AvTime(1.0), 8000)};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(first[i].answer, kQorError_NoError);
    EXPECT_EQ(first[i].bytes, 8000);
    EXPECT_EQ(first[i].start, AvTime(static_cast<Float64>(i)));
  }
  // The last chunk, past 2^31 bytes.
  const AvTime last(static_cast<SInt64>(dataBytes) - 100, 8000);
  const Chunk tail = Read(last, 8000);
  EXPECT_EQ(tail.answer, kQorError_NoError);
  EXPECT_EQ(tail.bytes, 100);
  // The end of the short chunk is exactly the end of the data, so the next read finds no more
  // audio.
  EXPECT_EQ(Read(tail.start + tail.duration, 8000).answer, kQorError_NoAudio);
}

}  // namespace
}  // namespace QOR
