#include "CompressedImageDecoder.h"

#include <sstream>

#include "ImageFormat.h"
#include "LogMessage.h"

namespace QOR {
namespace ImageEncoding {
namespace {

// Every message of the error text begins with its source location.
#define QOR_DECODE_TEXT(stream) (stream) << QOR_SOURCE_FILE << ", ln " << __LINE__

void StoreText(UTF8String* outErrorText, const std::ostringstream& inText) {
  if (outErrorText != nullptr) *outErrorText = UTF8String(inText.str());
}

}  // namespace

QorError CompressedImageDecoder::Decode(const void* inData, SInt32 inDataSize,
                                        ImageBGRA32& outImage, UTF8String* outErrorText) {
  std::ostringstream text;
  SInt32 width = -1;
  SInt32 height = -1;
  SInt32 pitch = -1;
  void* context = nullptr;
  const SInt32 header =
      GetUncompressedDimensions(inData, inDataSize, &width, &height, &pitch, &context);
  if (header != 0) {
    QOR_DECODE_TEXT(text) << "GetUncompressedDimensions returned code " << header
                          << ", inData: " << inData << ", inDataSize: " << inDataSize;
    FreeContext(&context);
    StoreText(outErrorText, text);
    return kQorError_InvalidData;
  }
  // The cap is checked on the dimensions themselves (a line of width * 4 bytes and the whole
  // image), in 64 bits, before anything is allocated; a pitch other than width * 4 cannot be laid
  // out in an ImageBGRA32.
  const SInt64 bytes = static_cast<SInt64>(pitch) * static_cast<SInt64>(height);
  if (width < 1 || height < 1 || !IsDecodedSizeAcceptable(width, height) ||
      static_cast<SInt64>(pitch) != static_cast<SInt64>(width) * 4) {
    QOR_DECODE_TEXT(text) << "unreasonable buffer size, " << ", imageHeight: " << height
                          << ", imagePitch: " << pitch << ", imageBufferSize: " << bytes;
    FreeContext(&context);
    StoreText(outErrorText, text);
    return kQorError_InvalidData;
  }
  if (!outImage.Init(width, height)) {
    QOR_DECODE_TEXT(text) << "outImage.Init returned with an error";
    FreeContext(&context);
    StoreText(outErrorText, text);
    return kQorError_Failure;
  }
  const SInt32 decoded =
      DecodeInto(inData, inDataSize, outImage.GetPixels(), static_cast<SInt32>(bytes), context);
  FreeContext(&context);
  if (decoded != 0) {
    QOR_DECODE_TEXT(text) << "Decode returned code " << decoded;
    StoreText(outErrorText, text);
    return kQorError_InvalidData;
  }
  StoreText(outErrorText, text);
  return kQorError_NoError;
}

}  // namespace ImageEncoding
}  // namespace QOR
