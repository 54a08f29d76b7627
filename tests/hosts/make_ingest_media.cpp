// make_ingest_media <folder>: writes the media the ingest host ingests, from the test builders:
//   clip.wav          3 s of mono 16-bit PCM at 8000 Hz (sample frame k's bytes encode k)
//   clip.mav          50 raw 64 x 48 frames at 25 frames per second (frame k's first pixel holds k)
//   images/a.bmp      8 x 6, 24-bit, every pixel blue 10, green 20, red 30
//   images/b.bmp      5 x 7, 24-bit, every pixel blue 40, green 50, red 60
//   images/c.png      12 x 9 RGB, every pixel red 70, green 80, blue 90
// The host (ingest_host.c) checks the samples against exactly these contents.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "ImageFileBuilder.h"
#include "MavFileBuilder.h"
#include "WaveFileBuilder.h"

namespace {

bool Write(const std::string& inPath, const std::string& inBytes) {
  const QOR::Test::Bytes bytes(inBytes.begin(), inBytes.end());
  if (QOR::Test::WriteBytesToFile(inPath, bytes)) return true;
  std::fprintf(stderr, "make_ingest_media: cannot write %s\n", inPath.c_str());
  return false;
}

bool Write(const std::string& inPath, const QOR::Test::Bytes& inBytes) {
  if (!inBytes.empty() && QOR::Test::WriteBytesToFile(inPath, inBytes)) return true;
  std::fprintf(stderr, "make_ingest_media: cannot write %s\n", inPath.c_str());
  return false;
}

QOR::Test::Bytes UniformBmp(QOR::SInt32 inWidth, QOR::SInt32 inHeight, QOR::UInt8 inBlue,
                            QOR::UInt8 inGreen, QOR::UInt8 inRed) {
  QOR::Test::BmpLayout layout;
  layout.width = inWidth;
  layout.height = inHeight;
  layout.bitsPerPixel = 24;
  layout.pixel = [=](QOR::SInt32, QOR::SInt32) -> std::array<QOR::UInt8, 4> {
    return {inBlue, inGreen, inRed, 0};
  };
  return QOR::Test::BuildBmp(layout);
}

QOR::Test::Bytes UniformPng(QOR::SInt32 inWidth, QOR::SInt32 inHeight, QOR::UInt16 inRed,
                            QOR::UInt16 inGreen, QOR::UInt16 inBlue) {
  QOR::Test::PngLayout layout;
  layout.width = inWidth;
  layout.height = inHeight;
  layout.colorType = 2;
  layout.bitDepth = 8;
  for (QOR::SInt32 i = 0; i < inWidth * inHeight; ++i) {
    layout.samples.push_back(inRed);
    layout.samples.push_back(inGreen);
    layout.samples.push_back(inBlue);
  }
  return QOR::Test::BuildPng(layout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ingest_media <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  mkdir(folder.c_str(), 0755);
  const std::string images = folder + "/images";
  mkdir(images.c_str(), 0755);

  bool ok = Write(folder + "/clip.wav", QOR::Test::BuildWave(QOR::Test::Pcm16Layout(1, 8000, 3.0)));

  QOR::Test::MavInfo info;
  info.frameDuration = 0.04;
  info.assetEndTime = 2.0;
  info.width = 64;
  info.height = 48;
  ok = Write(folder + "/clip.mav",
             QOR::Test::MavFileBuilder(info).Frames(QOR::Test::MavFrameKind::kRaw, 50, 0.04).Bytes()) &&
       ok;

  ok = Write(images + "/a.bmp", UniformBmp(8, 6, 10, 20, 30)) && ok;
  ok = Write(images + "/b.bmp", UniformBmp(5, 7, 40, 50, 60)) && ok;
  ok = Write(images + "/c.png", UniformPng(12, 9, 70, 80, 90)) && ok;
  return ok ? 0 : 1;
}
