// Writes the seed corpus of the image fuzz targets: small BMP, JPEG and PNG files of every kind the
// decoders accept, made by the image file builder.
//
//   image_fuzz_seeds <folder> [kind ...]
//
// A kind is bmp, jpeg or png, or a fuzz target's name (bmp_decode_fuzz, ...), which stands for the
// kind before its first "_". Without kinds every kind is written. The folder is created when
// missing. Exit status: 0 when every file was written, 1 when one could not be, 2 for bad usage.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ImageFileBuilder.h"

namespace {

using QOR::Test::Bytes;
using QOR::Test::Picture;

// Each channel gets its own gradient, so swapped channels or axes change the picture. The casts
// wrap modulo 256: in a 17-pixel row the last x * 16 is 256 and is stored as 0.
Picture SmallPicture(int inWidth, int inHeight, int inChannels) {
  Picture picture(inWidth, inHeight, inChannels);
  picture.Fill([](QOR::SInt32 x, QOR::SInt32 y) {
    return std::array<QOR::UInt8, 4>{static_cast<QOR::UInt8>(x * 16), static_cast<QOR::UInt8>(y * 20),
                                     static_cast<QOR::UInt8>((x + y) * 8),
                                     static_cast<QOR::UInt8>(255 - x * y)};
  });
  return picture;
}

// One layout is changed step by step and every setting carries over to the files after it, so
// moving or inserting a step alters later seeds unless the fields are set back.
std::vector<std::pair<std::string, Bytes>> BmpSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  QOR::Test::BmpLayout layout;
  // Three 24-bit pixels take 9 bytes, which BMP pads to 12, so rows have padding to skip.
  layout.width = 3;
  layout.height = 2;
  seeds.emplace_back("bmp-24bit-3x2.bmp", QOR::Test::BuildBmp(layout));
  layout.bitsPerPixel = 32;
  seeds.emplace_back("bmp-32bit-3x2.bmp", QOR::Test::BuildBmp(layout));
  layout.infoHeaderSize = 124;
  seeds.emplace_back("bmp-v5-header.bmp", QOR::Test::BuildBmp(layout));
  // Back to the first file's header size and depth, which leaves the colour table as the only
  // difference from it.
  layout.infoHeaderSize = 40;
  layout.bitsPerPixel = 24;
  layout.colorTableEntries = 4;
  seeds.emplace_back("bmp-colour-table.bmp", QOR::Test::BuildBmp(layout));
  layout.colorTableEntries = 0;
  // A negative height marks rows stored from the top down; the picture still has two.
  layout.height = -2;
  seeds.emplace_back("bmp-top-down.bmp", QOR::Test::BuildBmp(layout));
  return seeds;
}

std::vector<std::pair<std::string, Bytes>> JpegSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  // 17 x 13 is no multiple of 8 or 16, so the blocks at the right and bottom edges are only partly
  // covered.
  const Picture rgb = SmallPicture(17, 13, 3);
  QOR::Test::JpegOptions layout;
  seeds.emplace_back("jpeg-420.jpg", QOR::Test::BuildJpeg(rgb, layout));
  layout.lumaH = 1;
  layout.lumaV = 1;
  seeds.emplace_back("jpeg-444.jpg", QOR::Test::BuildJpeg(rgb, layout));
  layout.progressive = true;
  seeds.emplace_back("jpeg-progressive.jpg", QOR::Test::BuildJpeg(rgb, layout));
  // Switched off again so that the next file tests arithmetic coding on its own, without
  // progressive scans.
  layout.progressive = false;
  layout.arithmetic = true;
  seeds.emplace_back("jpeg-arithmetic.jpg", QOR::Test::BuildJpeg(rgb, layout));
  layout.arithmetic = false;
  // From here the picture's channel count has to change along with the colour: 1 for grey, 4 for
  // CMYK and YCCK. The 1 x 1 luma factors set above stay in force.
  layout.colour = QOR::Test::JpegColour::kGrey;
  seeds.emplace_back("jpeg-grey.jpg", QOR::Test::BuildJpeg(SmallPicture(9, 9, 1), layout));
  layout.colour = QOR::Test::JpegColour::kCmyk;
  seeds.emplace_back("jpeg-cmyk.jpg", QOR::Test::BuildJpeg(SmallPicture(8, 8, 4), layout));
  layout.colour = QOR::Test::JpegColour::kYcck;
  seeds.emplace_back("jpeg-ycck.jpg", QOR::Test::BuildJpeg(SmallPicture(8, 8, 4), layout));
  return seeds;
}

QOR::Test::PngLayout PngOf(int inColorType, int inBitDepth, int inWidth, int inHeight) {
  QOR::Test::PngLayout layout;
  layout.colorType = inColorType;
  layout.bitDepth = inBitDepth;
  layout.width = inWidth;
  layout.height = inHeight;
  const int channels = QOR::Test::PngChannels(inColorType);
  // The largest sample the depth can hold: 1 for 1 bit, 255 for 8, 65535 for 16. The remainder
  // below keeps samples in 0 to top; at 8 bits, i = 7 gives 259 % 256 = 3.
  const unsigned top = (1u << inBitDepth) - 1;
  for (int i = 0; i < inWidth * inHeight * channels; ++i) {
    layout.samples.push_back(static_cast<QOR::UInt16>((i * 37u) % (top + 1)));
  }
  return layout;
}

std::vector<std::pair<std::string, Bytes>> PngSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("png-rgb8.png", QOR::Test::BuildPng(PngOf(2, 8, 5, 4)));
  seeds.emplace_back("png-rgba8.png", QOR::Test::BuildPng(PngOf(6, 8, 5, 4)));
  seeds.emplace_back("png-rgb16.png", QOR::Test::BuildPng(PngOf(2, 16, 3, 3)));
  // Nine 1-bit pixels fill one byte and one bit of a second, so each row ends in unused bits.
  seeds.emplace_back("png-grey1.png", QOR::Test::BuildPng(PngOf(0, 1, 9, 3)));
  seeds.emplace_back("png-grey-alpha.png", QOR::Test::BuildPng(PngOf(4, 8, 4, 4)));
  QOR::Test::PngLayout palette = PngOf(3, 4, 6, 3);
  // The 4-bit samples are palette indices from 0 to 15, so all 16 entries are needed for every
  // index to resolve.
  for (int i = 0; i < 16; ++i) {
    palette.palette.push_back({static_cast<QOR::UInt8>(i * 16), static_cast<QOR::UInt8>(255 - i * 16),
                               static_cast<QOR::UInt8>(i * 5)});
  }
  // Only the first four entries get an alpha; PNG treats the remaining twelve as opaque.
  palette.paletteAlpha = {0, 64, 128, 255};
  palette.hasBackground = true;
  palette.background = {2, 0, 0};
  seeds.emplace_back("png-palette-trns-bkgd.png", QOR::Test::BuildPng(palette));
  // Adam7 repeats every 8 pixels, so 9 x 9 reaches one pixel into the next tile and leaves none of
  // the seven passes empty.
  QOR::Test::PngLayout interlaced = PngOf(6, 8, 9, 9);
  interlaced.interlaced = true;
  seeds.emplace_back("png-adam7.png", QOR::Test::BuildPng(interlaced));
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: image_fuzz_seeds <folder> [bmp|jpeg|png ...]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::vector<std::string> kinds;
  for (int i = 2; i < argc; ++i) {
    std::string kind = argv[i];
    const size_t underscore = kind.find('_');
    if (underscore != std::string::npos) kind = kind.substr(0, underscore);
    // Every argument is checked before the folder is created or a file written, so a bad kind
    // leaves the disk untouched.
    if (kind != "bmp" && kind != "jpeg" && kind != "png") {
      std::fprintf(stderr, "image_fuzz_seeds: unknown kind \"%s\"\n", argv[i]);
      return 2;
    }
    kinds.push_back(kind);
  }
  if (kinds.empty()) kinds = {"bmp", "jpeg", "png"};
  std::error_code error;
  // A folder that already exists is not an error here, so the corpus can be written again in
  // place.
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "image_fuzz_seeds: cannot create %s\n", folder.c_str());
    return 1;
  }
  int written = 0;
  for (const std::string& kind : kinds) {
    // The last branch takes whatever is neither bmp nor jpeg, which relies on the check of the
    // arguments above.
    const auto seeds = kind == "bmp" ? BmpSeeds() : (kind == "jpeg" ? JpegSeeds() : PngSeeds());
    for (const auto& seed : seeds) {
      const std::string path = (folder / seed.first).string();
      // A seed without bytes counts as a failure and is caught before the write. Files written
      // earlier stay in the folder.
      if (seed.second.empty() || !QOR::Test::WriteBytesToFile(path, seed.second)) {
        std::fprintf(stderr, "image_fuzz_seeds: cannot write %s\n", path.c_str());
        return 1;
      }
      // Counts writes, not distinct files: a kind given twice overwrites its files and is counted
      // twice.
      ++written;
    }
  }
  std::printf("%d seed files written to %s\n", written, folder.c_str());
  return 0;
}
