// The library's layer over libpng 1.6: decoding contexts, a memory read callback (libpng never
// reads a file here), the error and warning handlers, the transformations that bring every PNG to
// 8-bit BGRA, bottom-up row placement, and the blend of each pixel over the image's background
// (its bKGD colour, else white) by its alpha.
//
// Every decode owns its context, read structure and read state; decodes run on any number of
// threads at once. There is no PNG encoder.
#pragma once

#include <cstddef>

#include "QORBasicTypes.h"

struct png_struct_def;

namespace QOR {
namespace ImageEncoding {

// The bytes present (at most 8, at least 1) match the start of the PNG signature.
bool IsPngData(const void* inData, SInt32 inDataSize);

// Reads the chunks up to the image data into a new context: 0 with the size of the BGRA image
// (pitch = width * 4) and the context handed out; -1 otherwise, with no context left behind.
SInt32 PngReadHeader(const void* inData, SInt32 inDataSize, SInt32* outWidth, SInt32* outHeight,
                     SInt32* outPitch, void** outContext);
// Decodes the image and reads to its end into bottom-up BGRA lines (the top of the picture goes
// to the last line), then blends the colours over the background: 0, or -1 on any failure.
SInt32 PngDecodeImage(const void* inData, SInt32 inDataSize, UInt8* outPixels,
                      SInt32 inBufferBytes, void* inContext);
// Releases a context and sets the pointer to null; a null context is accepted.
void PngFreeContext(void** inOutContext);

// libpng's read function over the context's read state; reports an error to libpng when the data
// ends before what it asks for.
void PngMemoryReadCallback(png_struct_def* inRead, unsigned char* outBytes, size_t inLength);
// Logs "libpng error: %s" and jumps back to the read structure's recovery point.
void PngErrorHandler(png_struct_def* inRead, const char* inMessage);
// Logs "libpng warning: %s", once per image; the decode goes on.
void PngWarningHandler(png_struct_def* inRead, const char* inMessage);

}  // namespace ImageEncoding
}  // namespace QOR
