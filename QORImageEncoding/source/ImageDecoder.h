// The codec interfaces. Codec objects hold no data: one object serves every thread at once and is
// shared through std::shared_ptr by the registries.
#pragma once

#include "ImageBGRA32.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {
namespace ImageEncoding {

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  // Decodes the whole image into outImage, sizing it with ImageBGRA32::Init. When outErrorText is
  // given the decoder clears or sets it.
  virtual QorError Decode(const void* inData, SInt32 inDataSize, ImageBGRA32& outImage,
                          UTF8String* outErrorText) = 0;
  // Whether the leading bytes are this decoder's format (only the bytes present are looked at).
  virtual bool CanDecode(const void* inData, SInt32 inDataSize) = 0;
};

class ImageEncoder {
 public:
  virtual ~ImageEncoder() = default;
  // The output size an encode of inImage may need (at most the largest SInt32).
  virtual SInt32 GetMaxEncodedSize(const ImageBGRA32& inImage) = 0;
  // Encodes into outData; 13 (kQorError_OutOfMemory) when the output does not fit.
  virtual QorError Encode(const ImageBGRA32& inImage, void* outData, SInt32 inOutSize,
                          SInt32* outWritten, UTF8String* outErrorText) = 0;
};

}  // namespace ImageEncoding
}  // namespace QOR
