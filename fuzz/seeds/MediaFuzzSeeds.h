// Seed corpora of the media-reader fuzz targets, made with the tests' container and WAVE
// builders: well-formed files of each kind the readers accept and their common damages.
#pragma once

#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "MavFileBuilder.h"
#include "WaveFileBuilder.h"

namespace QOR {
namespace Test {

// Builds the MAV and WAVE seeds in memory, one byte string per file. Builder defaults are changed
// field by field before the bytes are made. media_fuzz_seeds writes the strings as seed_0, seed_1
// and so on by position, so inserting one midway renames those after it.
inline std::vector<std::string> MavReaderSeeds() {
  std::vector<std::string> seeds;
  seeds.push_back(MavFileBuilder().Frames(MavFrameKind::kRaw, 5, 0.04).Bytes());
  seeds.push_back(MavFileBuilder().Frames(MavFrameKind::kJpeg, 3, 0.04).AudioTrack(1).Bytes());
  MavInfo ntsc;
  ntsc.frameRate = MavFrameRate::kRational;
  ntsc.nom = 30000;
  ntsc.denom = 1001;
  ntsc.frameDuration.reset();
  ntsc.assetEndTime = 0.2;
  // Six frames of 1001/30000 s span 0.2002 s, just past the assetEndTime of 0.2.
  seeds.push_back(MavFileBuilder(ntsc).Frames(MavFrameKind::kRaw, 6, 1001.0 / 30000.0,
                                               MavTimes::kProduct).Bytes());
  MavInfo noVideo;
  noVideo.width.reset();
  noVideo.height.reset();
  seeds.push_back(MavFileBuilder(noVideo).AudioTrack(2).Bytes());
  seeds.push_back(MavFileBuilder().FrameSize(3, 3).Frames(MavFrameKind::kRaw, 2, 0.04).Bytes());
  seeds.push_back(MavFileBuilder().FrameSize(24, 16).Frames(MavFrameKind::kJpeg, 2, 0.04).Bytes());
  MavInfo notAList;
  notAList.rawRecord = std::string("not a list");
  seeds.push_back(MavFileBuilder(notAList).Bytes());
  seeds.push_back(CacheFileBuilder::NewFileBytes());
  return seeds;
}

inline std::vector<std::string> WaveReaderSeeds() {
  std::vector<std::string> seeds;
  seeds.push_back(BuildWave(Pcm16Layout(1, 8000, 0.3)));
  seeds.push_back(BuildWave(Pcm16Layout(2, 8000, 0.3)));
  WaveLayout eight = Pcm16Layout(1, 4000, 0.1);
  eight.bitsPerSample = 8;
  // An odd size: RIFF pads chunks to even length, so the next chunk starts 402 bytes after the
  // data begins.
  eight.dataBytes = 401;
  eight.trailer = "LIST\x04\0\0\0abcd";
  seeds.push_back(BuildWave(eight));
  WaveLayout extensible = Pcm16Layout(2, 4000, 0.1);
  extensible.fmtSize = 40;
  extensible.tag = 0xFFFE;
  seeds.push_back(BuildWave(extensible));
  WaveLayout filler = Pcm16Layout(1, 4000, 0.1);
  // The count constructor keeps all 33 zero bytes; the odd length needs a pad byte before the next
  // chunk.
  filler.chunks = {{"FLLR", std::string(33, '\0')}};
  seeds.push_back(BuildWave(filler));
  WaveLayout oversized = Pcm16Layout(1, 4000, 0.1);
  // The largest 32-bit size, far more than the bytes present.
  oversized.dataSizeField = 0xFFFFFFFFu;
  seeds.push_back(BuildWave(oversized));
  // What common writers put between "fmt " and "data".
  WaveLayout chunks = Pcm16Layout(2, 4000, 0.1);
  chunks.fmtSize = 40;
  chunks.tag = 0xFFFE;
  chunks.bitsPerSample = 24;
  // The explicit length 4 keeps the zero bytes; little-endian 0x190 is 400, the frames in 0.1 s at
  // 4000 Hz.
  chunks.chunks = {{"fact", std::string("\x90\x01\0\0", 4)}, {"LIST", "INFOodd"}, {"PEAK", "12345678"}};
  seeds.push_back(BuildWave(chunks));
  return seeds;
}

}  // namespace Test
}  // namespace QOR
