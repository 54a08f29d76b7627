/*
 * Forwards the decoder interface to the libpng layer, turning the layer's 0 or -1 into 0 or 1. The
 * context handed out by the header step is what DecodeInto and FreeContext expect back.
 */
#include "PngDecoder.h"

#include "PngLibWrapper.h"

namespace QOR {
namespace ImageEncoding {

// Data shorter than the 8-byte signature passes when the bytes present match it, so true does not
// promise a readable header.
bool PngDecoder::CanDecode(const void* inData, SInt32 inDataSize) {
  return IsPngData(inData, inDataSize);
}

SInt32 PngDecoder::GetUncompressedDimensions(const void* inData, SInt32 inDataSize,
                                             SInt32* outWidth, SInt32* outHeight,
                                             SInt32* outPitch, void** outContext) {
  return PngReadHeader(inData, inDataSize, outWidth, outHeight, outPitch, outContext) == 0 ? 0 : 1;
}

SInt32 PngDecoder::DecodeInto(const void* inData, SInt32 inDataSize, UInt8* outPixels,
                              SInt32 inBufferBytes, void* inContext) {
  return PngDecodeImage(inData, inDataSize, outPixels, inBufferBytes, inContext) == 0 ? 0 : 1;
}

void PngDecoder::FreeContext(void** inOutContext) { PngFreeContext(inOutContext); }

bool RegisterPngCodecs(DecoderRegistry& inDecoders) {
  return inDecoders.Register(GetFormatName(kImageFormat_Png), std::make_shared<PngDecoder>()) ==
         kQorError_NoError;
}

}  // namespace ImageEncoding
}  // namespace QOR
