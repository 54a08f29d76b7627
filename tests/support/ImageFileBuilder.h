// Image files for tests, benchmarks and fuzz seeds: BMP written byte by byte (any header field, a
// colour table, padding, trailing bytes, truncation), JPEG and PNG written through libjpeg and
// libpng, edits of finished files (chunks, frame sizes, CRCs), a reference JPEG decode, and
// counting and refusing allocators for ImageBGRA32(PixelAllocator). No GoogleTest in here.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ImageBGRA32.h"
#include "QORBasicTypes.h"

namespace QOR {
namespace Test {

using Bytes = std::vector<UInt8>;

// A picture of 8-bit samples, top row first, channels interleaved (1 grey, 3 RGB, 4 RGBA or CMYK).
struct Picture {
  SInt32 width = 0;
  SInt32 height = 0;
  SInt32 channels = 3;
  std::vector<UInt8> samples;

  Picture() = default;
  Picture(SInt32 inWidth, SInt32 inHeight, SInt32 inChannels);
  UInt8* At(SInt32 inX, SInt32 inY) {
    return samples.data() + (static_cast<size_t>(inY) * width + inX) * channels;
  }
  const UInt8* At(SInt32 inX, SInt32 inY) const {
    return samples.data() + (static_cast<size_t>(inY) * width + inX) * channels;
  }
  // Fills every pixel from inSample(x, y), which answers up to 4 samples.
  void Fill(const std::function<std::array<UInt8, 4>(SInt32, SInt32)>& inSample);
};

// A photo-like picture (smooth gradients, soft shapes, fine texture and noise) of 3 or 4 channels;
// with 4 the alpha varies over the whole range. The same seed gives the same picture.
Picture MakePhotoLikePicture(SInt32 inWidth, SInt32 inHeight, SInt32 inChannels, UInt32 inSeed);

// ---- BMP ----

struct BmpLayout {
  SInt32 width = 2;
  SInt32 height = 2;
  UInt16 bitsPerPixel = 24;
  UInt16 planes = 1;
  UInt32 compression = 0;
  UInt32 infoHeaderSize = 40;
  SInt32 colorTableEntries = 0;  // 4 bytes each, between the info header and the pixels
  SInt32 gapBytes = 0;           // bytes between the colour table and the pixels
  SInt64 pixelOffset = -1;       // the offset field; -1: where the pixels really are
  SInt64 fileSizeField = -1;     // -1: the size of the file as built (before truncation)
  SInt32 padding = -1;           // bytes after each row; -1: up to a multiple of 4
  Bytes trailing;                // after the last row
  SInt64 truncateTo = -1;        // keep only this many bytes
  // The stored bytes of pixel x of file row r (r = 0 the first row, the bottom of the picture):
  // blue, green, red and, for 32 bits, the fourth byte. Empty: a fixed pattern.
  std::function<std::array<UInt8, 4>(SInt32, SInt32)> pixel;
};

Bytes BuildBmp(const BmpLayout& inLayout);
// The BGRA bytes a decoder must produce for the layout (line 0 = the file's first row; alpha 255
// for 24 bits).
Bytes ExpectedBmpPixels(const BmpLayout& inLayout);

// ---- JPEG ----

enum class JpegColour { kYCbCr, kGrey, kRgb, kCmyk, kYcck };

struct JpegOptions {
  JpegColour colour = JpegColour::kYCbCr;
  // The luma sampling factors for YCbCr (chroma 1 x 1): 2 x 2 is 4:2:0, 2 x 1 4:2:2, 1 x 2 4:4:0,
  // 1 x 1 4:4:4.
  int lumaH = 2;
  int lumaV = 2;
  int quality = 90;
  bool progressive = false;
  bool arithmetic = false;
  bool optimizeCoding = false;
};

// Encodes a picture (1 channel for grey, 3 RGB for kYCbCr and kRgb, 4 CMYK for kCmyk and kYcck).
// Empty when libjpeg refuses.
Bytes BuildJpeg(const Picture& inPicture, const JpegOptions& inLayout);
// A decode through libjpeg as the codec defines it: RGB output (CMYK for CMYK and YCCK
// files), converted to BGRA (CMYK: each colour times K / 255), the rows flipped to bottom-up.
// False when libjpeg fails or warns.
bool ReferenceDecodeJpeg(const Bytes& inFile, SInt32* outWidth, SInt32* outHeight,
                         Bytes* outBGRA);
// Rewrites the first frame header's sample precision, height and width (any of them: -1 keeps).
bool PatchJpegFrame(Bytes& inOutFile, SInt32 inPrecision, SInt32 inHeight, SInt32 inWidth);
// The offset of the first byte of entropy-coded data (after the first start-of-scan header).
SInt64 FindJpegScanData(const Bytes& inFile);

// ---- PNG ----

struct PngLayout {
  SInt32 width = 2;
  SInt32 height = 2;
  int colorType = 2;  // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA
  int bitDepth = 8;
  bool interlaced = false;
  // Samples at the bit depth, top row first, channels interleaved (palette images: indices).
  std::vector<UInt16> samples;
  std::vector<std::array<UInt8, 3>> palette;  // red, green, blue
  std::vector<UInt8> paletteAlpha;            // tRNS of a palette image
  bool hasTransparentColour = false;          // tRNS of a grey or RGB image
  std::array<UInt16, 3> transparentColour{};  // grey in [0], or red, green, blue
  bool hasBackground = false;                 // bKGD
  std::array<UInt16, 3> background{};         // grey or palette index in [0], or red, green, blue
  int compressionLevel = 6;
};

// The number of samples per pixel of a colour type.
int PngChannels(int inColorType);
// Encodes through libpng; empty when it refuses.
Bytes BuildPng(const PngLayout& inLayout);
// The offset of the first chunk of a type (its length field), or -1.
SInt64 FindPngChunk(const Bytes& inFile, const std::string& inType);
// Inserts a chunk before the first chunk of inBeforeType, with a correct or a wrong CRC.
Bytes InsertPngChunk(const Bytes& inFile, const std::string& inBeforeType, const std::string& inType,
                     const Bytes& inData, bool inBadCrc);
// Flips a bit of the CRC of the first chunk of a type.
Bytes CorruptPngChunkCrc(const Bytes& inFile, const std::string& inType);
Bytes RemovePngChunk(const Bytes& inFile, const std::string& inType);
// Rewrites the IHDR width and height, with a correct CRC.
Bytes PatchPngSize(const Bytes& inFile, UInt32 inWidth, UInt32 inHeight);

// ---- Hostile files: small files whose headers claim far more than their data holds ----

// A 1 x 1 RGB PNG whose first chunk after IHDR is an ancillary chunk of inType ("tEXt", "zTXt",
// "iTXt", "sPLT", ...) claiming inClaimedLength bytes, with only 3 of them present: 44 bytes.
Bytes BuildPngChunkBomb(const std::string& inType, UInt32 inClaimedLength = 0x7FFFFFF0u);
// A JPEG of inColour made from a tiny picture, its frame then rewritten to claim inWidth x inHeight.
Bytes BuildJpegFrameBomb(JpegColour inColour, bool inProgressive, SInt32 inWidth, SInt32 inHeight);
// A progressive grey JPEG whose frame claims inWidth x inHeight, with inScans AC refinement scans
// of component inComponentId added before its end, each followed by inDataBytes bytes of
// entropy-coded data (0: the scans are empty). Its own scans come first; a refinement of
// coefficients that were never coded makes libjpeg warn at the first added scan.
Bytes BuildJpegScanBomb(SInt32 inWidth, SInt32 inHeight, SInt32 inScans, SInt32 inDataBytes);
// Adds inScans refinement scans (as above) of the component inComponentId before a JPEG's end.
Bytes AppendJpegRefinementScans(const Bytes& inFile, SInt32 inScans, SInt32 inDataBytes,
                                UInt8 inComponentId);
// A 24-bit BMP of inWidth x inHeight with no pixel bytes and 6 trailing bytes: 60 bytes.
Bytes BuildBmpWithoutPixels(SInt32 inWidth, SInt32 inHeight);

// ---- Allocation ----

// Counters shared by the two allocators below (atomic, process-wide).
struct PixelAllocations {
  static void Reset();
  static SInt64 Count();        // calls of either allocator
  static UInt64 LargestBytes(); // the largest request seen
};
// Allocates as the image's default allocator does, counting the call.
void* CountingPixelAllocator(UInt32 inBytes, UInt32* outSize);
// Counts the call and allocates nothing.
void* RefusingPixelAllocator(UInt32 inBytes, UInt32* outSize);

// ---- Files ----

// Writes bytes to a file (folders must exist); false when it cannot.
bool WriteBytesToFile(const std::string& inPath, const Bytes& inBytes);

}  // namespace Test
}  // namespace QOR
