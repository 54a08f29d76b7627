// WaveFileReader: the headers it reads and refuses (with the code and the last error it keeps),
// and the sizes it takes from them.
#include "WaveFileReader.h"

#include <gtest/gtest.h>

#include <string>

#include "TempFolder.h"
#include "TemporalMediaWave.h"
#include "WaveFileBuilder.h"

namespace QOR {
namespace {

namespace qt = QOR::Test;
using qt::WaveLayout;

// Cases start from a valid mono 16-bit file of 0.01 s at 44100 Hz and change just what they are
// about. The lambda must capture nothing to convert to this function pointer.
WaveLayout Layout(void (*inEdit)(WaveLayout&)) {
  WaveLayout layout = qt::Pcm16Layout(1, 44100, 0.01);
  inEdit(layout);
  return layout;
}

struct HeaderCase {
  const char* name;
  WaveLayout layout;
  QorError open;        // WaveFileReader::Open
  // Can differ from the answer of Open: float files are answered with 8 while the reader keeps 21.
  QorError lastError;   // kept by the reader
  // Compared only when the file opens; refused cases put 0 here.
  SInt32 bytesPerSample;
};

class WaveHeaderTest : public ::testing::TestWithParam<HeaderCase> {
 protected:
  qt::TempFolder mTemp;
};

TEST_P(WaveHeaderTest, OpenAnswersAndKeepsItsCode) {
  const HeaderCase& c = GetParam();
  // One file goes through both WaveFileReader and TemporalMediaWave, so the test also fixes how
  // the second reports the codes of the first.
  const std::string path = mTemp.WriteFile("a.wav", qt::BuildWave(c.layout));
  WaveFileReader reader;
  EXPECT_EQ(reader.Open(path), c.open);
  EXPECT_EQ(reader.GetLastError(), c.lastError);
  SInt32 rate = -7, bytesPerSample = -7, channels = -7;
  SInt64 frames = -7;
  const QorError format = reader.GetFormat(&rate, &bytesPerSample, &frames, &channels);
  TemporalMediaWave media;
  // TemporalMediaWave folds the reader's different refusals into one code. A caller that needs the
  // exact reason has to ask WaveFileReader.
  EXPECT_EQ(media.OpenFilePath(path.c_str()),
            c.open == kQorError_NoError ? kQorError_NoError : kQorError_FileNotFound);
  if (c.open != kQorError_NoError) {
    // After a refused open, the format queries answer a general failure and do not repeat the code
    // from Open.
    EXPECT_EQ(format, kQorError_Failure);
    EXPECT_EQ(media.GetAudioFormat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              kQorError_Failure);
    return;
  }
  ASSERT_EQ(format, kQorError_NoError);
  EXPECT_EQ(rate, static_cast<SInt32>(c.layout.sampleRate));
  EXPECT_EQ(channels, c.layout.channels);
  EXPECT_EQ(bytesPerSample, c.bytesPerSample);
  // Whole frames only, by integer division: 1764 bytes of 16-bit stereo at 4 bytes a frame are
  // 441. A remainder smaller than a frame is dropped.
  EXPECT_EQ(frames, static_cast<SInt64>(c.layout.dataBytes / c.layout.BlockAlign()));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, WaveHeaderTest,
    ::testing::Values(
        HeaderCase{"Mono16", Layout([](WaveLayout&) {}), 0, 0, 2},
        HeaderCase{"Stereo16", Layout([](WaveLayout& l) {
                     l.channels = 2;
                     l.dataBytes = 1764;
                   }),
                   0, 0, 2},
        HeaderCase{"Mono8", Layout([](WaveLayout& l) { l.bitsPerSample = 8; }), 0, 0, 1},
        HeaderCase{"Stereo24", Layout([](WaveLayout& l) {
                     l.channels = 2;
                     l.bitsPerSample = 24;
                     // 600 bytes at 2 x 3 bytes a frame make exactly 100 frames.
                     l.dataBytes = 600;
                   }),
                   0, 0, 3},
        HeaderCase{"Mono32", Layout([](WaveLayout& l) { l.bitsPerSample = 32; }), 0, 0, 4},
        HeaderCase{"Fmt18", Layout([](WaveLayout& l) { l.fmtSize = 18; }), 0, 0, 2},
        HeaderCase{"ExtensiblePcm", Layout([](WaveLayout& l) {
                     l.fmtSize = 40;
                     // This tag leaves the sample coding to the subformat field, so the tag alone
                     // does not decide whether the file is accepted.
                     l.tag = 0xFFFE;
                   }),
                   0, 0, 2},
        HeaderCase{"ExtensibleFloat", Layout([](WaveLayout& l) {
                     l.fmtSize = 40;
                     l.tag = 0xFFFE;
                     // Subformat 3 is IEEE float. It is refused with the same pair of codes as a
                     // plain float tag.
                     l.subFormat = 3;
                   }),
                   8, 21, 0},
        HeaderCase{"FloatTag", Layout([](WaveLayout& l) { l.tag = 3; }), 8, 21, 0},
        HeaderCase{"ThreeChannels", Layout([](WaveLayout& l) { l.channels = 3; }), 1, 1, 0},
        HeaderCase{"ZeroChannels", Layout([](WaveLayout& l) {
                     l.channels = 0;
                     // Set by hand so that the channel count is the one wrong value; a zero block
                     // align is covered by a case of its own.
                     l.blockAlign = 2;
                   }),
                   8, 8, 0},
        HeaderCase{"ZeroRate", Layout([](WaveLayout& l) { l.sampleRate = 0; }), 8, 8, 0},
        HeaderCase{"ZeroBlockAlign", Layout([](WaveLayout& l) { l.blockAlign = 0; }), 8, 8, 0},
        HeaderCase{"BlockAlignBelowChannels", Layout([](WaveLayout& l) {
                     l.channels = 2;
                     // One byte cannot hold a sample for both channels: 1 / 2 gives 0 bytes a
                     // sample.
                     l.blockAlign = 1;
                   }),
                   8, 8, 0},
        HeaderCase{"BlockAlignNotAMultiple", Layout([](WaveLayout& l) {
                     l.channels = 2;
                     // Three bytes do not divide evenly over two channels, which would leave a
                     // sample of one and a half bytes.
                     l.blockAlign = 3;
                   }),
                   8, 8, 0},
        HeaderCase{"MoreThan2GiBASecond", Layout([](WaveLayout& l) {
                     // 536870912 x 4 is 2147483648 bytes a second, one more than a signed 32-bit
                     // value can hold.
                     l.sampleRate = 0x20000000;
                     l.blockAlign = 4;
                   }),
                   8, 8, 0},
        HeaderCase{"NotRiff", Layout([](WaveLayout& l) { l.riff = "RIFX"; }), 8, 8, 0},
        HeaderCase{"NotWave", Layout([](WaveLayout& l) { l.wave = "AVI "; }), 8, 8, 0},
        HeaderCase{"NoFmtFirst", Layout([](WaveLayout& l) { l.fmtId = "LIST"; }), 8, 8, 0},
        HeaderCase{"FmtSize20", Layout([](WaveLayout& l) { l.fmtSizeField = 20; }), 8, 8, 0},
        HeaderCase{"ListBeforeData", Layout([](WaveLayout& l) {
                     l.chunks = {{"LIST", "INFOISFT\x04\0\0\0test"}};
                   }),
                   0, 0, 2},
        HeaderCase{"AChunkPastTheEnd", Layout([](WaveLayout& l) {
                     l.chunks = {{"LIST", "INFO"}};
                     // The chunk claims about 2 GiB while holding four bytes, so skipping it would
                     // land far beyond the end of the file.
                     l.sizeOfChunks = 0x7FFFFFF0u;
                   }),
                   8, 8, 0},
        HeaderCase{"FillerBeforeData", Layout([](WaveLayout& l) {
                     l.chunks = {{"FLLR", std::string(100, '\0')}};
                   }),
                   0, 0, 2},
        HeaderCase{"OddFillerPadded", Layout([](WaveLayout& l) {
                     // RIFF chunks start at even offsets, so an odd body of 101 bytes is followed
                     // by a pad byte and takes 102.
                     l.chunks = {{"FLLR", std::string(101, '\0')}};
                   }),
                   0, 0, 2},
        HeaderCase{"OddFillerUnpadded", Layout([](WaveLayout& l) {
                     l.chunks = {{"FLLR", std::string(101, '\0')}};
                     // Here the data chunk starts right after the 101 bytes. The reader has to
                     // find it with or without the pad byte.
                     l.padChunks = false;
                   }),
                   0, 0, 2},
        HeaderCase{"TwoFillers", Layout([](WaveLayout& l) {
                     l.chunks = {{"FLLR", "ab"}, {"FLLR", "cd"}};
                   }),
                   0, 0, 2},
        HeaderCase{"NoData", Layout([](WaveLayout& l) { l.dataId = "date"; }), 8, 8, 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(WaveFileReaderTest, MissingAndTruncatedFiles) {
  qt::TempFolder temp;
  WaveFileReader reader;
  EXPECT_EQ(reader.Open(temp / "missing.wav"), kQorError_FileNotFound);
  EXPECT_EQ(reader.GetLastError(), kQorError_FileNotFound);
  const std::string whole = qt::BuildWave(qt::Pcm16Layout(1, 44100, 0.01));
  // The cuts fall at or near the edges of a plain 44-byte header: 11 is one short of the RIFF and
  // WAVE marks, 35 one short of the end of the fmt chunk and 43 one short of the end of the data
  // header. A single reader takes them all, so an earlier result must not carry over.
  for (size_t length : {0u, 3u, 11u, 20u, 35u, 40u, 43u}) {
    const std::string path = temp.WriteFile("cut.wav", whole.substr(0, length));
    EXPECT_EQ(reader.Open(path), kQorError_InvalidData) << length << " bytes";
  }
  // A folder is not a file.
  EXPECT_EQ(reader.Open(temp.MakeFolder("folder.wav")), kQorError_FileNotFound);
}

TEST(WaveFileReaderTest, TheDataSizeIsUnsignedAndClampedToTheFile) {
  qt::TempFolder temp;
  WaveLayout layout = qt::Pcm16Layout(1, 44100, 0.01);
  // Read as signed, this value would be -16. Read as unsigned it is almost 4 GiB, and it is then
  // cut to the bytes the file really holds.
  layout.dataSizeField = 0xFFFFFFF0u;
  WaveFileReader reader;
  ASSERT_EQ(reader.Open(temp.WriteFile("big.wav", qt::BuildWave(layout))), kQorError_NoError);
  EXPECT_EQ(reader.GetDataSize(), static_cast<SInt64>(layout.dataBytes));
  // Mono 16-bit samples take 2 bytes a frame. The count follows the clamped size and not the one
  // in the header.
  EXPECT_EQ(reader.GetFrames(), static_cast<SInt64>(layout.dataBytes / 2));
  // A trailer after the data is not read as samples.
  layout.dataSizeField.reset();
  layout.trailer = "LIST\x04\0\0\0abcd";
  ASSERT_EQ(reader.Open(temp.WriteFile("trailer.wav", qt::BuildWave(layout))), kQorError_NoError);
  EXPECT_EQ(reader.GetDataSize(), static_cast<SInt64>(layout.dataBytes));
}

}  // namespace
}  // namespace QOR
