/*
 * Writes a RIFF file into a string in file order: header, fmt, extra chunks, data and trailer,
 * with the RIFF size patched in last, once the length is known. Size fields take the layout's
 * overrides when set, whatever was really written. DataByte makes the sample bytes, which
 * WaveFrameIndex turns back into a frame number.
 */
#include "WaveFileBuilder.h"

#include <cmath>

namespace QOR {
namespace Test {
namespace {

void PutU16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutId(std::string& out, const std::string& id) { out += id.substr(0, 4); }

// Spreads the frame index over the frame, low byte first, and repeats it after 8 bytes. With a
// block align of 4, offset 1033 is byte 1 of frame 258 (0x0102) and gives 1.
uint8_t DataByte(uint16_t inBlockAlign, uint64_t inOffset) {
  const uint64_t align = inBlockAlign > 0 ? inBlockAlign : 1;
  const uint64_t frame = inOffset / align;
  const uint64_t byte = inOffset % align;
  return static_cast<uint8_t>((frame >> (8 * (byte % 8))) & 0xFF);
}

}  // namespace

std::string WaveData(const WaveLayout& inLayout, uint64_t inBytes) {
  std::string data(inBytes, '\0');
  const uint16_t align = inLayout.BlockAlign();
  for (uint64_t i = 0; i < inBytes; ++i) data[i] = static_cast<char>(DataByte(align, i));
  return data;
}

// Frames narrower than 8 bytes hold a cut index: with 2-byte frames, frame 65537 reads back as 1.
uint64_t WaveFrameIndex(const void* inFrame, uint16_t inBlockAlign) {
  const uint8_t* bytes = static_cast<const uint8_t*>(inFrame);
  uint64_t index = 0;
  const int count = inBlockAlign < 8 ? inBlockAlign : 8;
  for (int i = count - 1; i >= 0; --i) index = (index << 8) | bytes[i];
  return index;
}

std::string BuildWave(const WaveLayout& inLayout) {
  std::string out;
  PutId(out, inLayout.riff);
  PutU32(out, 0);  // patched below
  PutId(out, inLayout.wave);
  PutId(out, inLayout.fmtId);
  PutU32(out, inLayout.fmtSizeField ? *inLayout.fmtSizeField : inLayout.fmtSize);
  const uint16_t align = inLayout.BlockAlign();
  PutU16(out, inLayout.tag);
  PutU16(out, inLayout.channels);
  PutU32(out, inLayout.sampleRate);
  PutU32(out, inLayout.byteRate ? *inLayout.byteRate : inLayout.sampleRate * align);
  PutU16(out, align);
  PutU16(out, inLayout.bitsPerSample);
  if (inLayout.fmtSize == 18) PutU16(out, 0);
  if (inLayout.fmtSize == 40) {
    // Counts the bytes after this word: 2 + 4 + 4 + 12 = 22, which with the 16 before and the word
    // itself makes 40.
    PutU16(out, 22);
    PutU16(out, inLayout.bitsPerSample);
    PutU32(out, inLayout.channels == 2 ? 3u : 4u);
    PutU32(out, inLayout.subFormat);
    out += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
  }
  for (const auto& chunk : inLayout.chunks) {
    PutId(out, chunk.first);
    PutU32(out, inLayout.sizeOfChunks ? *inLayout.sizeOfChunks
                                      : static_cast<uint32_t>(chunk.second.size()));
    out += chunk.second;
    // The pad byte is not in the size field: a 3-byte body has size 3 but takes 4 bytes.
    if (inLayout.padChunks && chunk.second.size() % 2 == 1) out.push_back('\0');
  }
  PutId(out, inLayout.dataId);
  PutU32(out, inLayout.dataSizeField ? *inLayout.dataSizeField
                                     : static_cast<uint32_t>(inLayout.dataBytes));
  out += WaveData(inLayout, inLayout.dataBytes);
  if (inLayout.padData && inLayout.dataBytes % 2 == 1) out.push_back('\0');
  out += inLayout.trailer;
  // Taken after the trailer, so it counts too. A default layout without data makes 44 bytes and a
  // field of 36.
  const uint32_t riffSize =
      inLayout.riffSize ? *inLayout.riffSize : static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);
  return out;
}

WaveLayout Pcm16Layout(uint16_t inChannels, uint32_t inRate, double inSeconds) {
  WaveLayout layout;
  layout.channels = inChannels;
  layout.sampleRate = inRate;
  layout.bitsPerSample = 16;
  // Rounding keeps a product just under a whole number from losing a frame. Half a second of
  // stereo at 44100 is 22050 frames, or 88200 bytes.
  const uint64_t frames = static_cast<uint64_t>(std::llround(inSeconds * inRate));
  layout.dataBytes = frames * layout.BlockAlign();
  return layout;
}

}  // namespace Test
}  // namespace QOR
