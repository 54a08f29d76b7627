// The library's layer over libjpeg (the 6b interface of libjpeg-turbo, JPEG_LIB_VERSION 62):
// decoding contexts with their error recovery, a memory source and destination (libjpeg reads and
// writes only memory here), and the conversion between scanlines and bottom-up BGRA images.
//
// Every decode owns its context, decompressor and source; nothing in the layer is global, so
// decodes run on any number of threads at once. Any warning of the library fails the decode.
#pragma once

#include "QORBasicTypes.h"

struct jpeg_common_struct;

namespace QOR {
namespace ImageEncoding {

// At least 2 bytes, the first two FF D8.
bool IsJpegData(const void* inData, SInt32 inDataSize);

// Reads the header into a new context: 0 with the size of the BGRA image (pitch = width * 4) and
// the context handed out; -1 when the data is no JPEG, the library fails (nothing handed out) or
// a warning was emitted (the context is handed out and the caller releases it).
SInt32 JpegReadHeader(const void* inData, SInt32 inDataSize, SInt32* outWidth, SInt32* outHeight,
                      SInt32* outPitch, void** outContext);
// Decodes into bottom-up BGRA lines (the top of the picture goes to the last line): 0, -1 on a
// failure or warning, -2 when inBufferBytes cannot hold the image.
SInt32 JpegDecodeImage(const void* inData, SInt32 inDataSize, UInt8* outPixels,
                       SInt32 inBufferBytes, void* inContext);
// Releases a context (destroying its decompressor when still alive) and sets the pointer to null.
void JpegFreeContext(void** inOutContext);

// Encodes bottom-up BGRA lines as a baseline JPEG: 0 when everything fitted into inCapacity bytes
// (*outWritten the size), otherwise the number of bytes that did not fit; -1 for invalid
// arguments, a row buffer that cannot be allocated, or a library error.
SInt32 JpegEncodeImage(const UInt8* inPixels, SInt32 inWidth, SInt32 inHeight, SInt32 inPitch,
                       SInt32 inQuality, void* outData, SInt32 inCapacity, SInt32* outWritten);

// The two methods replaced in the library's error manager. JpegErrorExit logs the library's
// message as an error and jumps back to the context's recovery point (it does not return);
// JpegOutputMessage logs it as information and marks the context failed.
void JpegErrorExit(jpeg_common_struct* inInfo);
void JpegOutputMessage(jpeg_common_struct* inInfo);

}  // namespace ImageEncoding
}  // namespace QOR
