// The decode procedure shared by the decoders over a codec library (JPEG, PNG): read the header
// into a context of the decode's own, check the decoded size against the cap, size the image,
// decode into it and release the context. Failures are described in the optional error text,
// which is not logged here.
#pragma once

#include "ImageDecoder.h"

namespace QOR {
namespace ImageEncoding {

class CompressedImageDecoder : public ImageDecoder {
 public:
  QorError Decode(const void* inData, SInt32 inDataSize, ImageBGRA32& outImage,
                  UTF8String* outErrorText) override;

  // Reads the header, reports the size and pitch of the decoded BGRA image and hands out the
  // context that the later calls use; 0 or 1. After a failure the context may still be set: the
  // caller releases it.
  virtual SInt32 GetUncompressedDimensions(const void* inData, SInt32 inDataSize,
                                           SInt32* outWidth, SInt32* outHeight, SInt32* outPitch,
                                           void** outContext) = 0;
  // Decodes into a buffer of the reported layout (bottom-up lines of pitch bytes); 0 or 1.
  virtual SInt32 DecodeInto(const void* inData, SInt32 inDataSize, UInt8* outPixels,
                            SInt32 inBufferBytes, void* inContext) = 0;
  // Releases a context and sets the pointer to null; a null context is accepted.
  virtual void FreeContext(void** inOutContext) = 0;
};

}  // namespace ImageEncoding
}  // namespace QOR
