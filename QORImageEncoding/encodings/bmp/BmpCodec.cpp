#include "BmpCodec.h"

#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// How far ahead of the wide 24-bit copy the row is fetched (prefetches never fault, so reaching
// past the data is harmless).
constexpr SInt64 kPrefetchBytes = 1024;
// From this size on, decoded 24-bit pixels go past the caches to memory.
constexpr SInt64 kStreamingBytes = 16ll * 1024 * 1024;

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

BmpHeader ParseHeader(const UInt8* inBytes) {
  BmpHeader header;
  header.signature[0] = inBytes[0];
  header.signature[1] = inBytes[1];
  header.fileSize = GetU32(inBytes + 2);
  header.pixelOffset = GetU32(inBytes + 10);
  header.infoHeaderSize = GetU32(inBytes + 14);
  header.width = static_cast<SInt32>(GetU32(inBytes + 18));
  header.height = static_cast<SInt32>(GetU32(inBytes + 22));
  header.planes = GetU16(inBytes + 26);
  header.bitsPerPixel = GetU16(inBytes + 28);
  header.compression = GetU32(inBytes + 30);
  return header;
}

// One 24-bit pixel to BGRA: blue, green, red copied, alpha 255.
inline void CopyPixel24(const UInt8* inRow, UInt8* outLine, SInt32 inX) {
  const UInt8* in = inRow + static_cast<SInt64>(inX) * 3;
  UInt8* out = outLine + static_cast<SInt64>(inX) * 4;
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
  out[3] = 255;
}

// 24-bit pixels from x on to BGRA: blue, green, red copied, alpha 255. Every pixel but the last
// is moved as one 4-byte word (its three bytes and the next pixel's first, replaced by the alpha).
void CopyPixels24(const UInt8* inRow, UInt8* outLine, SInt32 inX, SInt32 inWidth) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word copy assumes little-endian");
  SInt32 x = inX;
  for (; x + 1 < inWidth; ++x) {
    UInt32 word;
    std::memcpy(&word, inRow + static_cast<SInt64>(x) * 3, 4);
    word |= 0xFF000000u;
    std::memcpy(outLine + static_cast<SInt64>(x) * 4, &word, 4);
  }
  if (x < inWidth) CopyPixel24(inRow, outLine, x);
}

#if defined(__x86_64__)
// Sixteen pixels a step: each 16-byte load holds four pixels (12 bytes) and the start of the
// next, spread into four BGRA words with the alpha set. The loads stay within the row: the last
// one of a step begins 36 bytes in and reads 16, so a step needs 52 bytes, 18 pixels, of row left.
__attribute__((target("ssse3"))) SInt32 CopyPixels24Ssse3(const UInt8* inRow, UInt8* outLine,
                                                          SInt32 inWidth) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  SInt32 x = 0;
  for (; x + 18 <= inWidth; x += 16) {
    const UInt8* in = inRow + static_cast<SInt64>(x) * 3;
    UInt8* out = outLine + static_cast<SInt64>(x) * 4;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + part * 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + part * 16),
                       _mm_or_si128(_mm_shuffle_epi8(bytes, spread), alpha));
    }
  }
  return x;
}

// The same with 32-byte registers: each 32-byte load, its second half moved down by 4 bytes, makes
// eight pixels. The last load of a step begins 72 bytes in and reads 32: a step needs 104 bytes,
// 35 pixels, of row left.
__attribute__((target("avx2"))) SInt32 CopyPixels24Avx2(const UInt8* inRow, UInt8* outLine,
                                                        SInt32 inWidth, bool inStream) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);  // bytes 0-15 and 12-27
  SInt32 x = 0;
  for (; x + 35 <= inWidth; x += 32) {
    const UInt8* in = inRow + static_cast<SInt64>(x) * 3;
    UInt8* out = outLine + static_cast<SInt64>(x) * 4;
    // The row is read ahead of the hardware's stream (a step takes 96 bytes, two lines' worth).
    _mm_prefetch(reinterpret_cast<const char*>(in + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(in + kPrefetchBytes + 64), _MM_HINT_T0);
    for (int part = 0; part < 4; ++part) {
      const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + part * 24));
      const __m256i bytes = _mm256_permutevar8x32_epi32(loaded, halves);
      const __m256i pixels = _mm256_or_si256(_mm256_shuffle_epi8(bytes, spread), alpha);
      if (inStream) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + part * 32), pixels);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + part * 32), pixels);
      }
    }
  }
  return x;
}
#endif

// A 24-bit row to BGRA, through the byte shuffle where the processor has one. Streaming stores
// (for an image larger than the caches, on an aligned line) skip reading the destination first.
void CopyRow24(const UInt8* inRow, UInt8* outLine, SInt32 inWidth, bool inStream) {
  SInt32 x = 0;
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (wide) {
    // Streaming stores need 32-byte aligned destinations: the pixels before the first aligned one
    // are copied one by one.
    SInt32 head = 0;
    bool stream = false;
    const uintptr_t misaligned = reinterpret_cast<uintptr_t>(outLine) % 32;
    if (inStream && misaligned % 4 == 0) {
      head = static_cast<SInt32>((32 - misaligned) % 32 / 4);
      if (head > inWidth) head = inWidth;
      stream = true;
    }
    for (; x < head; ++x) CopyPixel24(inRow, outLine, x);
    x += CopyPixels24Avx2(inRow + static_cast<SInt64>(head) * 3, outLine + static_cast<SInt64>(head) * 4,
                          inWidth - head, stream);
  } else if (shuffle) {
    x = CopyPixels24Ssse3(inRow, outLine, inWidth);
  }
#endif
  CopyPixels24(inRow, outLine, x, inWidth);
}

}  // namespace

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
  if (static_cast<SInt64>(header.fileSize) < pixelBytes + kBmpHeaderBytes) return kQorError_Failure;
  const SInt64 padding = (4 - rowBytes % 4) % 4;
  const SInt64 stride = rowBytes + padding;
  if (static_cast<SInt64>(inDataSize) <
      static_cast<SInt64>(header.pixelOffset) + stride * header.height) {
    return kQorError_Failure;
  }
  if (!outImage.Init(header.width, header.height)) return kQorError_Failure;
  if (buffer.pubseekpos(header.pixelOffset, std::ios_base::in) !=
      std::streampos(header.pixelOffset)) {
    return kQorError_Failure;
  }
  const bool stream = pixelBytes / 3 * 4 >= kStreamingBytes;
  // The file's first row is the bottom row, line 0 of the image: rows are copied in file order.
  for (SInt32 y = 0; y < header.height; ++y) {
    const UInt8* row = buffer.Take(static_cast<SInt32>(stride));
    if (row == nullptr) return kQorError_Failure;  // excluded by the length test above
    UInt8* line = outImage.GetLine(y);
    if (bytesPerPixel == 4) {
      std::memcpy(line, row, static_cast<size_t>(rowBytes));
    } else {
      CopyRow24(row, line, header.width, stream);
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
  if (static_cast<SInt64>(inOutSize) < total) return kQorError_OutOfMemory;
  if (outData == nullptr) return kQorError_InvalidParameter;
  UInt8* out = static_cast<UInt8*>(outData);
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
  if (pixelBytes > 0) {
    std::memcpy(out + kBmpHeaderBytes, inImage.GetPixels(), static_cast<size_t>(pixelBytes));
  }
  if (outWritten != nullptr) *outWritten = static_cast<SInt32>(total);
  return kQorError_NoError;
}

bool RegisterBmpCodecs(DecoderRegistry& inDecoders, EncoderRegistry& inEncoders) {
  const UTF8String name = GetFormatName(kImageFormat_Bmp);
  const bool decoder = inDecoders.Register(name, std::make_shared<BmpDecoder>()) == kQorError_NoError;
  const bool encoder = inEncoders.Register(name, std::make_shared<BmpEncoder>()) == kQorError_NoError;
  return decoder && encoder;
}

}  // namespace ImageEncoding
}  // namespace QOR
