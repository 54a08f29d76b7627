/*
 * Adapts the libjpeg layer to the codec interfaces, turning its integer results into this
 * library's codes. Decoding is split in three: GetUncompressedDimensions creates a context,
 * DecodeInto consumes it, and FreeContext releases it. Encoding is a single call without lasting
 * state.
 */
#include "JpegCodec.h"

#include <limits>

#include "JpegLibWrapper.h"

namespace QOR {
namespace ImageEncoding {
namespace {

constexpr SInt32 kEncoderQuality = 100;
// Leaves room for the JPEG headers, which outweigh the pixels of a tiny image: 1 x 1 gives 4100
// bytes.
constexpr SInt64 kEncoderSlack = 4096;

}  // namespace

bool JpegDecoder::CanDecode(const void* inData, SInt32 inDataSize) {
  return IsJpegData(inData, inDataSize);
}

SInt32 JpegDecoder::GetUncompressedDimensions(const void* inData, SInt32 inDataSize,
                                              SInt32* outWidth, SInt32* outHeight,
                                              SInt32* outPitch, void** outContext) {
  // A header that only raised a warning answers 1 yet still leaves a context in *outContext, which
  // then needs FreeContext.
  return JpegReadHeader(inData, inDataSize, outWidth, outHeight, outPitch, outContext) == 0 ? 0 : 1;
}

SInt32 JpegDecoder::DecodeInto(const void* inData, SInt32 inDataSize, UInt8* outPixels,
                               SInt32 inBufferBytes, void* inContext) {
  // The context's source still points at the data given to GetUncompressedDimensions, so that
  // block must stay alive and unchanged until this returns.
  return JpegDecodeImage(inData, inDataSize, outPixels, inBufferBytes, inContext) == 0 ? 0 : 1;
}

void JpegDecoder::FreeContext(void** inOutContext) { JpegFreeContext(inOutContext); }

SInt32 JpegEncoder::GetMaxEncodedSize(const ImageBGRA32& inImage) {
  const SInt64 width = inImage.GetWidth() > 0 ? inImage.GetWidth() : 0;
  const SInt64 height = inImage.GetHeight() > 0 ? inImage.GetHeight() : 0;
  const SInt64 bytes = width * height * 4 + kEncoderSlack;
  const SInt64 largest = std::numeric_limits<SInt32>::max();
  return static_cast<SInt32>(bytes > largest ? largest : bytes);
}

QorError JpegEncoder::Encode(const ImageBGRA32& inImage, void* outData, SInt32 inOutSize,
                             SInt32* outWritten, UTF8String* outErrorText) {
  if (outErrorText != nullptr) outErrorText->clear();
  if (inImage.GetWidth() < 0 || inImage.GetHeight() < 0) return kQorError_InvalidParameter;
  SInt32 written = 0;
  const SInt32 result =
      JpegEncodeImage(inImage.GetPixels(), inImage.GetWidth(), inImage.GetHeight(),
                      inImage.GetPitch(), kEncoderQuality, outData, inOutSize, &written);
  // A positive result counts the bytes that did not fit; outData may already hold part of the
  // file, while *outWritten is left alone.
  if (result > 0) return kQorError_OutOfMemory;
  if (result < 0) return kQorError_Failure;
  if (outWritten != nullptr) *outWritten = written;
  return kQorError_NoError;
}

bool RegisterJpegCodecs(DecoderRegistry& inDecoders, EncoderRegistry& inEncoders) {
  const UTF8String name = GetFormatName(kImageFormat_Jpg);
  const bool decoder =
      inDecoders.Register(name, std::make_shared<JpegDecoder>()) == kQorError_NoError;
  const bool encoder =
      inEncoders.Register(name, std::make_shared<JpegEncoder>()) == kQorError_NoError;
  return decoder && encoder;
}

}  // namespace ImageEncoding
}  // namespace QOR
