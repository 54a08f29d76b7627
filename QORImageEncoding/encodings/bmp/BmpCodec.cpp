#include "BmpCodec.h"

#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Bgr24ToBgra.h"
#include "LittleEndian.h"
#include "LogMessage.h"
#include "MemoryBuffer.h"

namespace QOR {
namespace ImageEncoding {
namespace {

constexpr const char* kComponent = "QORImageEncoding";
constexpr SInt32 kFileHeaderBytes = 14;
constexpr UInt32 kMinInfoHeaderBytes = 40;
// The resolution the encoder writes, in pixels per metre.
constexpr UInt32 kEncoderResolution = 90;
// From this size on, decoded 24-bit pixels go past the caches to memory.
constexpr SInt64 kStreamingBytes = 16ll * 1024 * 1024;

// Not an overlay of the file bytes: the compiler aligns fileSize to offset 4, while the file has
// it at offset 2, so ParseHeader fills the fields one by one.
struct BmpHeader {
  UInt8 signature[2];
  UInt32 fileSize;
  UInt32 pixelOffset;
  UInt32 infoHeaderSize;
  SInt32 width;
  SInt32 height;
  UInt16 planes;
  UInt16 bitsPerPixel;
  UInt32 compression;
};

// Reads up to byte 33 without a length check, so the caller must have secured the bytes first;
// Decode does so by taking all 54.
BmpHeader ParseHeader(const UInt8* inBytes) {
  BmpHeader header;
  header.signature[0] = inBytes[0];
  header.signature[1] = inBytes[1];
  header.fileSize = GetU32(inBytes + 2);
  header.pixelOffset = GetU32(inBytes + 10);
  header.infoHeaderSize = GetU32(inBytes + 14);
  header.width = static_cast<SInt32>(GetU32(inBytes + 18));
  // The signed cast is what lets Decode recognise a top-down file: stored 0xFFFFFFFF becomes -1.
  header.height = static_cast<SInt32>(GetU32(inBytes + 22));
  header.planes = GetU16(inBytes + 26);
  header.bitsPerPixel = GetU16(inBytes + 28);
  header.compression = GetU32(inBytes + 30);
  return header;
}

}  // namespace

// Looks at the signature only, so Decode may still refuse data accepted here.
bool BmpDecoder::CanDecode(const void* inData, SInt32 inDataSize) {
  if (inData == nullptr || inDataSize < 2) return false;
  const UInt8* bytes = static_cast<const UInt8*>(inData);
  return bytes[0] == 'B' && bytes[1] == 'M';
}

QorError BmpDecoder::Decode(const void* inData, SInt32 inDataSize, ImageBGRA32& outImage,
                            UTF8String* outErrorText) {
  if (outErrorText != nullptr) outErrorText->clear();
  MemoryBuffer buffer(inData, inDataSize);
  const UInt8* headerBytes = buffer.Take(kBmpHeaderBytes);
  // Null data or a size of zero or less makes an empty buffer, so those cases end here too, as
  // does anything under 54 bytes.
  if (headerBytes == nullptr) return kQorError_Failure;
  const BmpHeader header = ParseHeader(headerBytes);
  if (header.signature[0] != 'B' || header.signature[1] != 'M' ||
      (header.bitsPerPixel != 24 && header.bitsPerPixel != 32) || header.planes != 1 ||
      header.compression != 0) {
    return kQorError_Failure;
  }
  if (header.height < 0) {
    QOR_LOG_ERROR(kComponent, "negative image height encountered. fix me");
    return kQorError_Failure;
  }
  // Added in 64 bits because a header size near the 32-bit limit would wrap and pass. With the
  // minimum of 40 the pixels start at 54 or later; a 124-byte header needs at least 138.
  if (header.infoHeaderSize < kMinInfoHeaderBytes ||
      static_cast<UInt64>(header.pixelOffset) <
          static_cast<UInt64>(kFileHeaderBytes) + header.infoHeaderSize) {
    return kQorError_Failure;
  }
  // An image without pixels is no image: every decoder refuses a zero side as invalid data.
  if (header.width == 0 || header.height == 0) return kQorError_InvalidData;
  // The cap bounds width and height, so the byte counts below cannot overflow 64 bits.
  if (!IsDecodedSizeAcceptable(header.width, header.height)) return kQorError_Failure;
  const SInt64 bytesPerPixel = header.bitsPerPixel / 8;
  const SInt64 rowBytes = static_cast<SInt64>(header.width) * bytesPerPixel;
  const SInt64 pixelBytes = rowBytes * header.height;
  // The stated size is held against the rows without padding; the bytes really present are tested
  // below, padding included.
  if (static_cast<SInt64>(header.fileSize) < pixelBytes + kBmpHeaderBytes) return kQorError_Failure;
  // The outer remainder turns 4 into 0 for rows that already fit. A 24-bit row of 5 pixels has 15
  // bytes, gets 1 of padding and a stride of 16; 32-bit rows never need any.
  const SInt64 padding = (4 - rowBytes % 4) % 4;
  const SInt64 stride = rowBytes + padding;
  // The last row must bring its padding as well: 5 x 2 pixels at 24 bits from offset 54 need 54 +
  // 32 = 86 bytes. Passing this also means the strides below fit an SInt32.
  if (static_cast<SInt64>(inDataSize) <
      static_cast<SInt64>(header.pixelOffset) + stride * header.height) {
    return kQorError_Failure;
  }
  // Refusals before this call leave outImage untouched.
  if (!outImage.Init(header.width, header.height)) return kQorError_Failure;
  if (buffer.pubseekpos(header.pixelOffset, std::ios_base::in) !=
      std::streampos(header.pixelOffset)) {
    return kQorError_Failure;
  }
  // Three file bytes become four, so this is the decoded size of a 24-bit image: 2048 x 2048 gives
  // exactly 16 MiB and streams. A 32-bit file is copied with memcpy whatever the result.
  const bool stream = pixelBytes / 3 * 4 >= kStreamingBytes;
  const Bgr24Level level = GetBestBgr24Level();
  if (bytesPerPixel == 3 && padding == 0) {
    // Unpadded rows lie end to end in the file as the lines do in the image: one run for all.
    const UInt8* pixels = buffer.Take(static_cast<SInt32>(pixelBytes));
    if (pixels == nullptr) return kQorError_Failure;  // excluded by the length test above
    ConvertBgr24ToBgra(pixels, outImage.GetPixels(),
                       static_cast<SInt64>(header.width) * header.height, stream, level);
  } else {
    // The file's first row is the bottom row, line 0 of the image: rows are copied in file order.
    for (SInt32 y = 0; y < header.height; ++y) {
      // Takes the whole stride, so the position moves past the padding, while only the pixels are
      // used.
      const UInt8* row = buffer.Take(static_cast<SInt32>(stride));
      if (row == nullptr) return kQorError_Failure;  // excluded by the length test above
      UInt8* line = outImage.GetLine(y);
      if (bytesPerPixel == 4) {
        std::memcpy(line, row, static_cast<size_t>(rowBytes));
      } else {
        ConvertBgr24ToBgra(row, line, header.width, stream, level);
      }
    }
  }
#if defined(__x86_64__)
  if (stream) _mm_sfence();  // the streamed pixels are visible before the image is handed on
#endif
  return kQorError_NoError;
}

SInt32 BmpEncoder::GetMaxEncodedSize(const ImageBGRA32& inImage) {
  const SInt64 width = inImage.GetWidth() > 0 ? inImage.GetWidth() : 0;
  const SInt64 height = inImage.GetHeight() > 0 ? inImage.GetHeight() : 0;
  // At 20000 x 30000 this is 2,400,000,054, which is cut to the SInt32 limit. Encode refuses such
  // an image whatever size it is given, since its total exceeds any SInt32.
  const SInt64 bytes = width * height * 4 + kBmpHeaderBytes;
  const SInt64 largest = std::numeric_limits<SInt32>::max();
  return static_cast<SInt32>(bytes > largest ? largest : bytes);
}

QorError BmpEncoder::Encode(const ImageBGRA32& inImage, void* outData, SInt32 inOutSize,
                            SInt32* outWritten, UTF8String* outErrorText) {
  if (outErrorText != nullptr) outErrorText->clear();
  const SInt32 width = inImage.GetWidth();
  const SInt32 height = inImage.GetHeight();
  if (width < 0 || height < 0) return kQorError_InvalidParameter;
  const SInt64 pixelBytes = static_cast<SInt64>(width) * height * 4;
  const SInt64 total = pixelBytes + kBmpHeaderBytes;
  // Tested before the pointer, so a null outData with too small a size answers
  // kQorError_OutOfMemory. It also keeps total within SInt32 for the casts below.
  if (static_cast<SInt64>(inOutSize) < total) return kQorError_OutOfMemory;
  if (outData == nullptr) return kQorError_InvalidParameter;
  UInt8* out = static_cast<UInt8*>(outData);
  // Header fields not set below, such as the reserved and palette counts, stay zero.
  std::memset(out, 0, kBmpHeaderBytes);
  out[0] = 'B';
  out[1] = 'M';
  PutU32(out + 2, static_cast<UInt32>(total));
  PutU32(out + 10, kBmpHeaderBytes);
  PutU32(out + 14, kMinInfoHeaderBytes);
  PutU32(out + 18, static_cast<UInt32>(width));
  PutU32(out + 22, static_cast<UInt32>(height));
  PutU16(out + 26, 1);
  PutU16(out + 28, 32);
  PutU32(out + 30, 0);
  PutU32(out + 34, static_cast<UInt32>(pixelBytes));
  PutU32(out + 38, kEncoderResolution);
  PutU32(out + 42, kEncoderResolution);
  // An image with a zero side yields the 54-byte header alone, which Decode refuses. 32-bit rows
  // need no padding, so one copy serves: 2 x 3 pixels are 24 bytes, 78 in all.
  if (pixelBytes > 0) {
    std::memcpy(out + kBmpHeaderBytes, inImage.GetPixels(), static_cast<size_t>(pixelBytes));
  }
  if (outWritten != nullptr) *outWritten = static_cast<SInt32>(total);
  return kQorError_NoError;
}

bool RegisterBmpCodecs(DecoderRegistry& inDecoders, EncoderRegistry& inEncoders) {
  const UTF8String name = GetFormatName(kImageFormat_Bmp);
  // Each result is stored before the two are combined, so the encoder is registered even when the
  // decoder fails; a registration that succeeded is not undone.
  const bool decoder = inDecoders.Register(name, std::make_shared<BmpDecoder>()) == kQorError_NoError;
  const bool encoder = inEncoders.Register(name, std::make_shared<BmpEncoder>()) == kQorError_NoError;
  return decoder && encoder;
}

}  // namespace ImageEncoding
}  // namespace QOR
