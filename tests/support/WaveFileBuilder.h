// RIFF/WAVE files for tests, benchmarks and fuzz seeds, byte by byte: every fmt field and the fmt
// size, chunks before "data", any data size field, an odd data chunk with its pad byte and a
// trailer. Sample frame k's bytes encode k, so a test can tell where a chunk began. Nothing is
// checked, so damaged files are as easy to build as good ones. No GoogleTest in here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace QOR {
namespace Test {

struct WaveLayout {
  std::string riff = "RIFF";
  std::optional<uint32_t> riffSize;  // unset: the file size minus 8
  std::string wave = "WAVE";
  std::string fmtId = "fmt ";
  // The fmt body written: 16 bytes, then 2 more for 18 and 24 more for 40.
  uint32_t fmtSize = 16;
  std::optional<uint32_t> fmtSizeField;  // unset: fmtSize
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t sampleRate = 44100;
  std::optional<uint32_t> byteRate;     // unset: rate x block align
  std::optional<uint16_t> blockAlign;   // unset: channels x bits / 8
  uint16_t bitsPerSample = 16;
  uint32_t subFormat = 1;               // first word of the extensible sub-format
  // Chunks between "fmt " and "data": identifier, body (an odd body gets a pad byte when
  // padChunks is set).
  std::vector<std::pair<std::string, std::string>> chunks;
  bool padChunks = true;
  std::optional<uint32_t> sizeOfChunks;  // when set, the size field of every chunk above
  std::string dataId = "data";
  uint64_t dataBytes = 0;                // sample bytes written (frames encoding their index)
  std::optional<uint32_t> dataSizeField; // unset: dataBytes
  bool padData = true;                   // a pad byte after odd data
  std::string trailer;                   // bytes after the data (and its pad)

  uint16_t BlockAlign() const {
    return blockAlign ? *blockAlign : static_cast<uint16_t>(channels * bitsPerSample / 8);
  }
};

std::string BuildWave(const WaveLayout& inLayout);
// The first inBytes bytes of sample data as BuildWave writes them.
std::string WaveData(const WaveLayout& inLayout, uint64_t inBytes);
// The sample frame index a frame's bytes encode (its low min(blockAlign, 8) bytes).
uint64_t WaveFrameIndex(const void* inFrame, uint16_t inBlockAlign);
// A layout of seconds of 16-bit PCM at the rate and channels.
WaveLayout Pcm16Layout(uint16_t inChannels, uint32_t inRate, double inSeconds);

}  // namespace Test
}  // namespace QOR
