// WAVE files as common writers make them: "fact", "LIST", "PEAK", "JUNK" and odd-sized chunks
// between "fmt " and "data", extensible 24- and 32-bit files, mono and stereo. Each is read to its
// end, byte for byte; and the largest audio block never exceeds what the data holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "MediaAccessTestSupport.h"
#include "TemporalMediaWave.h"
#include "WaveFileBuilder.h"

namespace QOR {
namespace {

namespace qt = QOR::Test;
using qt::WaveLayout;

// An extensible PCM layout of the bits and channels (fmt of 40 bytes, tag 0xFFFE).
WaveLayout Extensible(uint16_t inBits, uint16_t inChannels, double inSeconds) {
  WaveLayout layout = qt::Pcm16Layout(inChannels, 48000, 0);
  layout.fmtSize = 40;
  layout.tag = 0xFFFE;
  layout.bitsPerSample = inBits;
  layout.dataBytes = static_cast<uint64_t>(inSeconds * 48000) * layout.BlockAlign();
  return layout;
}

// The sample bytes a reader delivers, reading on from the end of each chunk as an ingest does.
std::string ReadAllAudio(TemporalMediaWave& inMedia, SInt32 inCapacity) {
  std::string delivered;
  std::vector<UInt8> buffer(static_cast<size_t>(inCapacity));
  AvTime time(0, 1);
  for (int i = 0; i < 1000; ++i) {
    SInt32 bytes = inCapacity;
    AvTime start;
    AvTime duration;
    if (inMedia.GetAudioFrame(&time, &bytes, buffer.data(), &start, &duration) != kQorError_NoError) {
      break;
    }
    delivered.append(buffer.begin(), buffer.begin() + bytes);
    time = start + duration;
  }
  return delivered;
}

struct ChunksCase {
  const char* name;
  WaveLayout layout;
};

// Writes the layout's file into the folder and opens it; the reader's answer.
QorError OpenWave(const qt::TempFolder& inFolder, const WaveLayout& inLayout,
                  TemporalMediaWave& outMedia) {
  return outMedia.OpenFilePath(inFolder.WriteFile("a.wav", qt::BuildWave(inLayout)).c_str());
}

TEST(WaveChunks, FilesWithChunksBeforeTheDataReadByteExact) {
  const std::string fact = std::string("\x80\xBB\0\0", 4);
  const std::string peak(24, '\x11');
  const std::string list = std::string("INFOISFT\x0D\0\0\0Lavf58.76.100\0", 26);
  std::vector<ChunksCase> cases;
  {
    WaveLayout l = qt::Pcm16Layout(1, 44100, 1.5);
    l.chunks = {{"fact", fact}};
    cases.push_back({"PCM 16-bit mono with fact", l});
  }
  {
    WaveLayout l = qt::Pcm16Layout(2, 44100, 1.25);
    l.chunks = {{"LIST", list}};
    cases.push_back({"PCM 16-bit stereo with LIST", l});
  }
  {
    WaveLayout l = qt::Pcm16Layout(2, 22050, 2.0);
    l.chunks = {{"JUNK", std::string(28, '\0')}, {"PEAK", peak}, {"fact", fact}};
    cases.push_back({"JUNK, PEAK and fact", l});
  }
  {
    WaveLayout l = qt::Pcm16Layout(1, 8000, 1.7);
    l.chunks = {{"LIST", "odd"}, {"bext", std::string(603, 'b')}, {"cue ", std::string(28, 'c')}};
    cases.push_back({"odd-sized chunks with their pad bytes", l});
  }
  {
    // Not every writer pads an odd chunk: one right before "data" is read either way.
    WaveLayout l = qt::Pcm16Layout(1, 8000, 1.7);
    l.chunks = {{"fact", fact}, {"LIST", "odd"}};
    l.padChunks = false;
    cases.push_back({"an odd-sized chunk without its pad byte before the data", l});
  }
  {
    WaveLayout l = Extensible(24, 1, 1.3);
    l.chunks = {{"fact", fact}};
    cases.push_back({"extensible 24-bit mono with fact", l});
  }
  {
    WaveLayout l = Extensible(24, 2, 1.3);
    l.chunks = {{"fact", fact}, {"LIST", list}};
    cases.push_back({"extensible 24-bit stereo with fact and LIST", l});
  }
  {
    WaveLayout l = Extensible(32, 1, 1.9);
    l.chunks = {{"fact", fact}, {"PEAK", peak}};
    cases.push_back({"extensible 32-bit mono with fact and PEAK", l});
  }
  {
    WaveLayout l = Extensible(32, 2, 2.1);
    l.chunks = {{"fact", fact}};
    cases.push_back({"extensible 32-bit stereo with fact", l});
  }
  for (const ChunksCase& c : cases) {
    SCOPED_TRACE(c.name);
    qt::TempFolder temp;
    qt::LogCapture log;
    TemporalMediaWave media;
    ASSERT_EQ(OpenWave(temp, c.layout, media), kQorError_NoError);
    SInt32 channels = 0, rate = 0, sampleSize = 0, sampleFormat = -1, maxBytes = 0;
    AvTime duration;
    ASSERT_EQ(media.GetAudioFormat(&channels, &rate, &sampleSize, &sampleFormat, &duration,
                                   &maxBytes),
              kQorError_NoError);
    EXPECT_EQ(channels, c.layout.channels);
    EXPECT_EQ(sampleSize, c.layout.bitsPerSample / 8);
    EXPECT_EQ(maxBytes, static_cast<SInt32>(c.layout.sampleRate) * sampleSize);
    EXPECT_EQ(ReadAllAudio(media, maxBytes), qt::WaveData(c.layout, c.layout.dataBytes));
  }
}

TEST(WaveChunks, WhatStaysRefused) {
  std::vector<ChunksCase> cases;
  {
    WaveLayout l = qt::Pcm16Layout(1, 44100, 0.1);
    l.tag = 3;  // IEEE float
    l.chunks = {{"fact", "\x01\0\0\0"}};
    cases.push_back({"float with fact", l});
  }
  {
    WaveLayout l = Extensible(32, 1, 0.1);
    l.subFormat = 3;
    l.chunks = {{"fact", "\x01\0\0\0"}};
    cases.push_back({"extensible float", l});
  }
  {
    WaveLayout l = qt::Pcm16Layout(3, 44100, 0.1);
    l.chunks = {{"LIST", "INFO"}};
    cases.push_back({"three channels", l});
  }
  {
    WaveLayout l = qt::Pcm16Layout(1, 44100, 0.1);
    l.chunks = {{"LIST", "INFO"}};
    l.dataId = "dat ";
    cases.push_back({"no data after the chunks", l});
  }
  for (const ChunksCase& c : cases) {
    SCOPED_TRACE(c.name);
    qt::TempFolder temp;
    qt::LogCapture log;
    TemporalMediaWave media;
    EXPECT_NE(OpenWave(temp, c.layout, media), kQorError_NoError);
  }
}

TEST(WaveChunks, TheLargestBlockIsBoundedByTheData) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint16_t blockAlign;
    uint64_t dataBytes;
    SInt32 maxBytes;
  } cases[] = {
      // 131 KB of data with a block align of 65535: a chunk of 32767 x 65535 bytes cannot come.
      {"block align 65535", 32767, 65535, 2 * 65535, 2 * 65535},
      {"less than one frame of data", 32767, 65535, 100, 65535},
      {"no data", 44100, 2, 0, 2},
      {"half a chunk", 44100, 2, 44100, 44100},
      {"a whole chunk and more: the chunk size", 44100, 2, 3 * 88200 + 7, 88200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveLayout layout = qt::Pcm16Layout(1, c.rate, 0);
    layout.blockAlign = c.blockAlign;
    layout.bitsPerSample = 16;
    layout.dataBytes = c.dataBytes;
    qt::TempFolder temp;
    qt::LogCapture log;
    TemporalMediaWave media;
    ASSERT_EQ(OpenWave(temp, layout, media), kQorError_NoError);
    SInt32 maxBytes = 0;
    ASSERT_EQ(media.GetAudioFormat(nullptr, nullptr, nullptr, nullptr, nullptr, &maxBytes),
              kQorError_NoError);
    EXPECT_EQ(maxBytes, c.maxBytes);
    // Every chunk fits a buffer of that size.
    EXPECT_EQ(ReadAllAudio(media, maxBytes), qt::WaveData(layout, c.dataBytes / c.blockAlign * c.blockAlign));
  }
}

}  // namespace
}  // namespace QOR
