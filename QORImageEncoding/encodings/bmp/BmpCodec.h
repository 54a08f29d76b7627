// The BMP codec, registered under "bmp": uncompressed 24- and 32-bit bottom-up Windows bitmaps are
// decoded into BGRA images; images are encoded as 32-bit bitmaps with a 40-byte info header.
//
// The pixels start at the offset the file header states (at least 14 + the info-header size, the
// info header being at least 40 bytes, so V4/V5 headers and colour tables are passed over), and
// every row is padded to a multiple of 4 bytes. Data too short for its rows is refused before
// anything is allocated; so is an image above the decoders' cap. Top-down (negative height) and
// compressed files are refused; every refusal answers 1.
#pragma once

#include "CodecRegistry.h"
#include "ImageDecoder.h"

namespace QOR {
namespace ImageEncoding {

// The size of the file header plus the 40-byte info header, which the encoder writes.
constexpr SInt32 kBmpHeaderBytes = 54;

class BmpDecoder : public ImageDecoder {
 public:
  // 0, or 1 for any file that is refused. The error text, when given, is cleared.
  QorError Decode(const void* inData, SInt32 inDataSize, ImageBGRA32& outImage,
                  UTF8String* outErrorText) override;
  // At least 2 bytes, the first two "BM".
  bool CanDecode(const void* inData, SInt32 inDataSize) override;
};

class BmpEncoder : public ImageEncoder {
 public:
  // 54 + width * height * 4, at most the largest SInt32.
  SInt32 GetMaxEncodedSize(const ImageBGRA32& inImage) override;
  // 0 with the file in outData and its size in *outWritten; 13 when inOutSize is below the file's
  // size (nothing written); 2 for a never-sized image or no output. The error text is cleared.
  QorError Encode(const ImageBGRA32& inImage, void* outData, SInt32 inOutSize, SInt32* outWritten,
                  UTF8String* outErrorText) override;
};

// Enters the BMP decoder and encoder under "bmp"; true when both registrations succeeded.
bool RegisterBmpCodecs(DecoderRegistry& inDecoders, EncoderRegistry& inEncoders);

}  // namespace ImageEncoding
}  // namespace QOR
