// The PNG decoder, registered under "png": the shared compressed-image procedure over the layer
// over libpng.
#pragma once

#include "CodecRegistry.h"
#include "CompressedImageDecoder.h"

namespace QOR {
namespace ImageEncoding {

class PngDecoder : public CompressedImageDecoder {
 public:
  bool CanDecode(const void* inData, SInt32 inDataSize) override;
  // 0, or 1 for any failure of the layer.
  SInt32 GetUncompressedDimensions(const void* inData, SInt32 inDataSize, SInt32* outWidth,
                                   SInt32* outHeight, SInt32* outPitch,
                                   void** outContext) override;
  SInt32 DecodeInto(const void* inData, SInt32 inDataSize, UInt8* outPixels, SInt32 inBufferBytes,
                    void* inContext) override;
  void FreeContext(void** inOutContext) override;
};

// Enters the PNG decoder under "png"; true when the registration succeeded.
bool RegisterPngCodecs(DecoderRegistry& inDecoders);

}  // namespace ImageEncoding
}  // namespace QOR
