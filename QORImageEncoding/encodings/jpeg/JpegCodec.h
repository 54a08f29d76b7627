// The JPEG codec, registered under "jpg": the decoder over the shared compressed-image procedure
// and the encoder (baseline, quality 100), both through the layer over libjpeg.
#pragma once

#include "CodecRegistry.h"
#include "CompressedImageDecoder.h"
#include "ImageDecoder.h"

namespace QOR {
namespace ImageEncoding {

class JpegDecoder : public CompressedImageDecoder {
 public:
  bool CanDecode(const void* inData, SInt32 inDataSize) override;
  // 0, or 1 for any failure of the layer (its -1 and -2).
  SInt32 GetUncompressedDimensions(const void* inData, SInt32 inDataSize, SInt32* outWidth,
                                   SInt32* outHeight, SInt32* outPitch,
                                   void** outContext) override;
  SInt32 DecodeInto(const void* inData, SInt32 inDataSize, UInt8* outPixels, SInt32 inBufferBytes,
                    void* inContext) override;
  void FreeContext(void** inOutContext) override;
};

class JpegEncoder : public ImageEncoder {
 public:
  // width * height * 4 + 4096, at most the largest SInt32.
  SInt32 GetMaxEncodedSize(const ImageBGRA32& inImage) override;
  // 0 with *outWritten the size; 13 when the output did not fit; 2 for a never-sized image;
  // 1 for any other failure. The error text is cleared.
  QorError Encode(const ImageBGRA32& inImage, void* outData, SInt32 inOutSize, SInt32* outWritten,
                  UTF8String* outErrorText) override;
};

// Enters the JPEG decoder and encoder under "jpg"; true when both registrations succeeded.
bool RegisterJpegCodecs(DecoderRegistry& inDecoders, EncoderRegistry& inEncoders);

}  // namespace ImageEncoding
}  // namespace QOR
