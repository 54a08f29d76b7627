// make_still_images <folder>: writes the image folder the still-image host ingests, and its
// manifest beside it:
//   <folder>/a.bmp      24-bit BMP, 16 x 12, a fixed pattern
//   <folder>/b.jpg      JPEG, 40 x 30, photo-like
//   <folder>/c.png      RGB PNG, 20 x 10, a gradient
//   <folder>/d.jpg      the JPEG cut after its first scan's header: does not decode
//   <folder>/e.txt      a text file: no image
//   <folder>.manifest   one line per file, in name order:
//                       <path> <media id> <width> <height> <checksum> <decode answer>
// The path is the file's absolute path, the media id zlib's CRC-32 of it, the checksum the FNV-1a
// hash of the decoded bottom-up BGRA pixels (as the test plug-in computes it); width, height and
// checksum are 0 for a file that does not decode.
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "CodecRegistry.h"
#include "ImageBGRA32.h"
#include "ImageFileBuilder.h"

namespace {

using QOR::Test::Bytes;

bool Write(const std::string& inPath, const Bytes& inBytes) {
  if (!inBytes.empty() && QOR::Test::WriteBytesToFile(inPath, inBytes)) return true;
  std::fprintf(stderr, "make_still_images: cannot write %s\n", inPath.c_str());
  return false;
}

Bytes Gradient(QOR::SInt32 inWidth, QOR::SInt32 inHeight) {
  QOR::Test::PngLayout layout;
  layout.width = inWidth;
  layout.height = inHeight;
  for (QOR::SInt32 y = 0; y < inHeight; ++y) {
    for (QOR::SInt32 x = 0; x < inWidth; ++x) {
      layout.samples.push_back(static_cast<QOR::UInt16>(x * 12));
      layout.samples.push_back(static_cast<QOR::UInt16>(y * 25));
      layout.samples.push_back(static_cast<QOR::UInt16>((x + y) * 7));
    }
  }
  return QOR::Test::BuildPng(layout);
}

QOR::UInt32 Fnv1a(const QOR::ImageBGRA32& inImage) {
  QOR::UInt32 hash = 2166136261u;
  for (QOR::SInt32 y = 0; y < inImage.GetHeight(); ++y) {
    const QOR::UInt8* line = inImage.GetPixels() + static_cast<size_t>(y) * inImage.GetPitch();
    for (size_t i = 0; i < static_cast<size_t>(inImage.GetWidth()) * 4u; ++i) {
      hash ^= line[i];
      hash *= 16777619u;
    }
  }
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_still_images <folder>\n");
    return 2;
  }
  mkdir(argv[1], 0755);
  char resolved[PATH_MAX];
  if (realpath(argv[1], resolved) == nullptr) {
    std::fprintf(stderr, "make_still_images: cannot resolve %s\n", argv[1]);
    return 1;
  }
  const std::string folder = resolved;

  QOR::Test::BmpLayout bmp;
  bmp.width = 16;
  bmp.height = 12;
  const Bytes jpeg =
      QOR::Test::BuildJpeg(QOR::Test::MakePhotoLikePicture(40, 30, 3, 11), QOR::Test::JpegOptions());
  const QOR::SInt64 scan = QOR::Test::FindJpegScanData(jpeg);
  const Bytes cut(jpeg.begin(), jpeg.begin() + (scan > 0 ? scan + 16 : 0));
  const std::string text = "not an image\n";

  bool ok = Write(folder + "/a.bmp", QOR::Test::BuildBmp(bmp));
  ok = Write(folder + "/b.jpg", jpeg) && ok;
  ok = Write(folder + "/c.png", Gradient(20, 10)) && ok;
  ok = Write(folder + "/d.jpg", cut) && ok;
  ok = Write(folder + "/e.txt", Bytes(text.begin(), text.end())) && ok;
  if (!ok) return 1;

  FILE* manifest = std::fopen((folder + ".manifest").c_str(), "w");
  if (manifest == nullptr) {
    std::fprintf(stderr, "make_still_images: cannot write the manifest\n");
    return 1;
  }
  for (const char* name : {"a.bmp", "b.jpg", "c.png", "d.jpg", "e.txt"}) {
    const std::string path = folder + "/" + name;
    QOR::ImageBGRA32 image;
    const QOR::QorError answer = QOR::ImageEncoding::DecodeImageFile(image, path.c_str(), 0);
    const uLong id = crc32(0, reinterpret_cast<const Bytef*>(path.data()),
                           static_cast<uInt>(path.size()));
    std::fprintf(manifest, "%s %lu %d %d %u %d\n", path.c_str(), static_cast<unsigned long>(id),
                 answer == 0 ? image.GetWidth() : 0, answer == 0 ? image.GetHeight() : 0,
                 answer == 0 ? Fnv1a(image) : 0u, answer);
  }
  return std::fclose(manifest) == 0 ? 0 : 1;
}
