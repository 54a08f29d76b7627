/*
 * Makes BMP, JPEG and PNG files in memory, well-formed or altered in one chosen way, and works out
 * the pixels a decoder should give for some of them. BMP bytes are written field by field; JPEG
 * and PNG bytes come from libjpeg and libpng through C-style helpers that leave library errors by
 * longjmp and hand malloc memory to wrappers, which copy it into Bytes and free it. Altered JPEG
 * and PNG files start as good ones: a walk over the segments or chunks finds the place, and the
 * bytes there are patched, added or removed. Two pixel allocators feed one pair of process-wide
 * atomic counters, so a test resets these before it counts.
 */
#include "ImageFileBuilder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// clang-format off: jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// clang-format on

#include "ByteBuffer.h"

namespace QOR {
namespace Test {
namespace {

// Writes the low 16 bits only and checks no bounds: the caller has already sized the buffer to
// hold at + 1. The other Put and Get helpers expect the same.
void PutLE16(Bytes& out, size_t at, UInt32 value) {
  out[at] = static_cast<UInt8>(value);
  out[at + 1] = static_cast<UInt8>(value >> 8);
}

void PutLE32(Bytes& out, size_t at, UInt32 value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<UInt8>(value >> (8 * i));
}

// The top byte is widened to UInt32 before the shift, because as a promoted int a byte of 0x80 or
// more would not fit after moving up 24 bits. The bytes 00 00 00 0D give 13.
UInt32 GetBE32(const Bytes& in, size_t at) {
  return (static_cast<UInt32>(in[at]) << 24) | (static_cast<UInt32>(in[at + 1]) << 16) |
         (static_cast<UInt32>(in[at + 2]) << 8) | in[at + 3];
}

void PutBE32(Bytes& out, size_t at, UInt32 value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<UInt8>(value >> (24 - 8 * i));
}

// The pixel rule that BuildBmp and ExpectedBmpPixels share when a layout brings none of its own,
// so both sides agree without storing an image. Values wrap modulo 256 and differ between
// neighbours and between channels, which makes a swapped channel or a shifted row visible. Pixel
// (1, 1) is 49, 78, 119, 50.
std::array<UInt8, 4> DefaultBmpPixel(SInt32 inX, SInt32 inRow) {
  return {static_cast<UInt8>(inX * 37 + inRow * 11 + 1), static_cast<UInt8>(inX * 5 + inRow * 71 + 2),
          static_cast<UInt8>(inX * 113 + inRow * 3 + 3), static_cast<UInt8>(inX * 29 + inRow * 17 + 4)};
}

// ---- libjpeg helpers: only plain C state lives in the functions that set a recovery point ----

struct BuilderJpegError {
  // Has to stay the first member: libjpeg hands back only a pointer to this part, and the
  // callbacks cast it to the whole struct to reach the jump buffer and the flag.
  jpeg_error_mgr manager;
  jmp_buf jump;
  int warned;
};

// libjpeg requires that error_exit does not return to it, so this jumps to the recovery point of
// the function that made the call. That function must still be running.
void BuilderJpegErrorExit(j_common_ptr inInfo) {
  std::longjmp(reinterpret_cast<BuilderJpegError*>(inInfo->err)->jump, 1);
}

// libjpeg's default handling sends a warning here as text. Nothing is printed; the flag lets
// DecodeJpegRaw turn down a file that libjpeg could only patch up.
void BuilderJpegMessage(j_common_ptr inInfo) {
  reinterpret_cast<BuilderJpegError*>(inInfo->err)->warned = 1;
}

bool EncodeJpegRaw(const Picture* inPicture, const JpegOptions* inLayout, unsigned char** outData,
                   unsigned long* outSize) {  // NOLINT: libjpeg's type
  jpeg_compress_struct compressor;
  BuilderJpegError error;
  // Zeroing comes before the recovery point is set, so that destroying the struct is harmless even
  // when the error comes from jpeg_create_compress itself.
  std::memset(&compressor, 0, sizeof(compressor));
  compressor.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = BuilderJpegErrorExit;
  error.manager.output_message = BuilderJpegMessage;
  error.warned = 0;
  *outData = nullptr;
  *outSize = 0;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&compressor);
    std::free(*outData);
    *outData = nullptr;
    return false;
  }
  jpeg_create_compress(&compressor);
  // With a null pointer and size 0, libjpeg allocates the output with malloc and grows it as
  // needed. The final pointer and size are stored by jpeg_finish_compress, and after success the
  // caller frees the block.
  jpeg_mem_dest(&compressor, outData, outSize);
  compressor.image_width = static_cast<JDIMENSION>(inPicture->width);
  compressor.image_height = static_cast<JDIMENSION>(inPicture->height);
  compressor.input_components = inPicture->channels;
  switch (inLayout->colour) {
    case JpegColour::kGrey: compressor.in_color_space = JCS_GRAYSCALE; break;
    case JpegColour::kCmyk:
    case JpegColour::kYcck: compressor.in_color_space = JCS_CMYK; break;
    default: compressor.in_color_space = JCS_RGB; break;
  }
  // Reads in_color_space, so that must be set first, and resets the other parameters, so every
  // choice of the layout has to come after this call.
  jpeg_set_defaults(&compressor);
  if (inLayout->colour == JpegColour::kRgb) jpeg_set_colorspace(&compressor, JCS_RGB);
  if (inLayout->colour == JpegColour::kCmyk) jpeg_set_colorspace(&compressor, JCS_CMYK);
  if (inLayout->colour == JpegColour::kYcck) jpeg_set_colorspace(&compressor, JCS_YCCK);
  // These factors are set after the defaults because choosing a colour space resets them. With
  // chroma at 1x1, luma factors of 2 and 1 store colour at half the width and full height (4:2:2);
  // 2 and 2 halve both.
  if (inLayout->colour == JpegColour::kYCbCr) {
    compressor.comp_info[0].h_samp_factor = inLayout->lumaH;
    compressor.comp_info[0].v_samp_factor = inLayout->lumaV;
    for (int c = 1; c < 3; ++c) {
      compressor.comp_info[c].h_samp_factor = 1;
      compressor.comp_info[c].v_samp_factor = 1;
    }
  }
  // TRUE limits the quantisation values to 255, as baseline JPEG needs, even at a very low
  // quality.
  jpeg_set_quality(&compressor, inLayout->quality, TRUE);
  // The scan script is built from the number of components and the colour space, so this call must
  // follow the colour set-up above.
  if (inLayout->progressive) jpeg_simple_progression(&compressor);
  if (inLayout->arithmetic) compressor.arith_code = TRUE;
  if (inLayout->optimizeCoding) compressor.optimize_coding = TRUE;
  jpeg_start_compress(&compressor, TRUE);
  while (compressor.next_scanline < compressor.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        inPicture->At(0, static_cast<SInt32>(compressor.next_scanline)));
    jpeg_write_scanlines(&compressor, &row, 1);
  }
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);
  return true;
}

// Decodes to tightly packed BGRA rows with the bottom row first, the order of a BMP with positive
// height. On success the caller owns *outBGRA and releases it with std::free; on failure the three
// outputs are left untouched.
bool DecodeJpegRaw(const UInt8* inData, size_t inSize, SInt32* outWidth, SInt32* outHeight,
                   UInt8** outBGRA) {
  jpeg_decompress_struct decompressor;
  BuilderJpegError error;
  // Both pointers change after setjmp and are read after a longjmp. Without volatile their values
  // would be indeterminate there, and the cleanup could free a wrong address.
  UInt8* volatile bgra = nullptr;
  UInt8* volatile row = nullptr;
  std::memset(&decompressor, 0, sizeof(decompressor));
  decompressor.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = BuilderJpegErrorExit;
  error.manager.output_message = BuilderJpegMessage;
  error.warned = 0;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&decompressor);
    std::free(bgra);
    std::free(row);
    return false;
  }
  jpeg_create_decompress(&decompressor);
  jpeg_mem_src(&decompressor, inData, static_cast<unsigned long>(inSize));  // NOLINT
  jpeg_read_header(&decompressor, TRUE);
  // The header must be read before this choice and decompression started after it. libjpeg turns
  // YCCK into CMYK but not CMYK into RGB, so four-component files get their last step in the loop
  // below.
  const bool cmyk =
      decompressor.jpeg_color_space == JCS_CMYK || decompressor.jpeg_color_space == JCS_YCCK;
  decompressor.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&decompressor);
  const JDIMENSION width = decompressor.output_width;
  const JDIMENSION height = decompressor.output_height;
  const int components = decompressor.output_components;
  // The extra byte keeps the request above zero, so a null answer means that memory ran out.
  bgra = static_cast<UInt8*>(std::malloc(static_cast<size_t>(width) * height * 4 + 1));
  row = static_cast<UInt8*>(std::malloc(static_cast<size_t>(width) * components + 1));
  if (bgra == nullptr || row == nullptr) std::longjmp(error.jump, 1);
  while (decompressor.output_scanline < height) {
    const JDIMENSION r = decompressor.output_scanline;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&decompressor, rows, 1);
    // Scanlines arrive top first and are stored from the end backwards: in an image 3 rows high,
    // scanline 0 goes to row 2 of the buffer.
    UInt8* line = bgra + static_cast<size_t>(height - 1 - r) * width * 4;
    for (JDIMENSION x = 0; x < width; ++x) {
      const UInt8* s = row + static_cast<size_t>(x) * components;
      UInt8* p = line + static_cast<size_t>(x) * 4;
      // The samples are taken as inverted ink, where 255 means none, so a colour is its sample
      // scaled by the black sample. A yellow sample of 200 with a black one of 128 gives blue 200
      // * 128 / 255 = 100.
      if (cmyk) {
        p[0] = static_cast<UInt8>(s[2] * s[3] / 255);
        p[1] = static_cast<UInt8>(s[1] * s[3] / 255);
        p[2] = static_cast<UInt8>(s[0] * s[3] / 255);
      } else {
        p[0] = s[2];
        p[1] = s[1];
        p[2] = s[0];
      }
      p[3] = 255;
    }
  }
  jpeg_finish_decompress(&decompressor);
  jpeg_destroy_decompress(&decompressor);
  std::free(row);
  // Data that ends early or is corrupt may only raise a warning while libjpeg fills in the rest. A
  // reference must not rest on such pixels, so any warning counts as failure.
  if (error.warned != 0) {
    std::free(bgra);
    return false;
  }
  *outWidth = static_cast<SInt32>(width);
  *outHeight = static_cast<SInt32>(height);
  *outBGRA = bgra;
  return true;
}

// ---- libpng helpers ----

struct GrowBuffer {
  // Belongs to the realloc family and is released with std::free by the function that made the
  // buffer. It may start null with size and capacity 0, since realloc of null acts as malloc.
  UInt8* data;
  size_t size;
  size_t capacity;
};

// Appends what libpng emits. Doubling the capacity keeps the number of copies low, and adding the
// length makes one step enough for any write: the 8-byte signature in an empty buffer asks for 0 *
// 2 + 8 + 4096 = 4104 bytes.
void BuilderPngWrite(png_structp inWrite, png_bytep inBytes, size_t inLength) {
  GrowBuffer* buffer = static_cast<GrowBuffer*>(png_get_io_ptr(inWrite));
  if (buffer->size + inLength > buffer->capacity) {
    size_t capacity = buffer->capacity * 2 + inLength + 4096;
    UInt8* grown = static_cast<UInt8*>(std::realloc(buffer->data, capacity));
    // A failed realloc leaves the old block valid and still recorded in the buffer, so the jump
    // out of here loses nothing: BuildPng frees it.
    if (grown == nullptr) png_error(inWrite, "out of memory");
    buffer->data = grown;
    buffer->capacity = capacity;
  }
  std::memcpy(buffer->data + buffer->size, inBytes, inLength);
  buffer->size += inLength;
}

void BuilderPngFlush(png_structp) {}
// libpng does not expect an error handler to return, so this jumps to the setjmp in EncodePngRaw.
// The message is dropped; a caller learns only that encoding failed.
void BuilderPngError(png_structp inWrite, png_const_charp) { png_longjmp(inWrite, 1); }
void BuilderPngWarning(png_structp, png_const_charp) {}

// The rows must already be packed the way PNG stores them, as BuildPng does; no libpng
// transformation is switched on here. After a failure the buffer may hold part of a file, and it
// stays the caller's to free.
bool EncodePngRaw(const PngLayout* inLayout, png_bytep* inRows, GrowBuffer* outBuffer) {
  png_structp write =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, BuilderPngError, BuilderPngWarning);
  if (write == nullptr) return false;
  png_infop info = png_create_info_struct(write);
  if (info == nullptr) {
    png_destroy_write_struct(&write, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(write)) != 0) {
    png_destroy_write_struct(&write, &info);
    return false;
  }
  // The output function is set before anything is written, because no FILE is attached to the
  // write struct.
  png_set_write_fn(write, outBuffer, BuilderPngWrite, BuilderPngFlush);
  png_set_compression_level(write, inLayout->compressionLevel);
  png_set_IHDR(write, info, static_cast<png_uint_32>(inLayout->width),
               static_cast<png_uint_32>(inLayout->height), inLayout->bitDepth, inLayout->colorType,
               inLayout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  const int paletteCount = static_cast<int>(inLayout->palette.size());
  for (int i = 0; i < paletteCount && i < 256; ++i) {
    palette[i].red = inLayout->palette[i][0];
    palette[i].green = inLayout->palette[i][1];
    palette[i].blue = inLayout->palette[i][2];
  }
  if (paletteCount > 0) png_set_PLTE(write, info, palette, paletteCount);
  // Alpha goes to the palette entries from the first on. The list may be shorter than the palette,
  // and entries past its end count as opaque.
  if (!inLayout->paletteAlpha.empty()) {
    png_set_tRNS(write, info, inLayout->paletteAlpha.data(),
                 static_cast<int>(inLayout->paletteAlpha.size()), nullptr);
  }
  if (inLayout->hasTransparentColour) {
    png_color_16 colour;
    std::memset(&colour, 0, sizeof(colour));
    // The first value serves as both grey and red, so a grey layout fills in only that one. libpng
    // uses the fields that fit the colour type.
    colour.gray = inLayout->transparentColour[0];
    colour.red = inLayout->transparentColour[0];
    colour.green = inLayout->transparentColour[1];
    colour.blue = inLayout->transparentColour[2];
    png_set_tRNS(write, info, nullptr, 0, &colour);
  }
  if (inLayout->hasBackground) {
    png_color_16 colour;
    std::memset(&colour, 0, sizeof(colour));
    colour.index = static_cast<png_byte>(inLayout->background[0]);
    colour.gray = inLayout->background[0];
    colour.red = inLayout->background[0];
    colour.green = inLayout->background[1];
    colour.blue = inLayout->background[2];
    png_set_bKGD(write, info, &colour);
  }
  png_write_info(write, info);
  // Writes the whole image and, for Adam7, makes the seven passes over the same rows itself.
  png_write_image(write, inRows);
  png_write_end(write, info);
  png_destroy_write_struct(&write, &info);
  return true;
}

std::atomic<SInt64> gAllocationCount{0};
std::atomic<UInt64> gLargestAllocation{0};

void CountAllocation(UInt32 inBytes) {
  gAllocationCount.fetch_add(1);
  UInt64 seen = gLargestAllocation.load();
  // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends either
  // when this size is stored or when another thread has recorded one at least as large.
  while (inBytes > seen && !gLargestAllocation.compare_exchange_weak(seen, inBytes)) {
  }
}

}  // namespace

Picture::Picture(SInt32 inWidth, SInt32 inHeight, SInt32 inChannels)
    : width(inWidth), height(inHeight), channels(inChannels),
      samples(static_cast<size_t>(inWidth) * inHeight * inChannels) {}

// The callback gets (x, y) row by row and always returns four bytes, of which the first channels
// are kept. A picture therefore has at most 4 channels; more would read past the array.
void Picture::Fill(const std::function<std::array<UInt8, 4>(SInt32, SInt32)>& inSample) {
  for (SInt32 y = 0; y < height; ++y) {
    for (SInt32 x = 0; x < width; ++x) {
      const std::array<UInt8, 4> value = inSample(x, y);
      std::memcpy(At(x, y), value.data(), static_cast<size_t>(channels));
    }
  }
}

// The result depends on the arguments alone, so a test can make the same picture again from its
// seed. At most 4 channels are possible, since the wave tables hold 4 values per column and per
// row.
Picture MakePhotoLikePicture(SInt32 inWidth, SInt32 inHeight, SInt32 inChannels, UInt32 inSeed) {
  Picture picture(inWidth, inHeight, inChannels);
  // Sums of slow waves along each axis give smooth gradients; a fast wave adds texture and a
  // small noise term the grain of a photograph.
  std::vector<float> columns(static_cast<size_t>(inWidth) * 4);
  // Each sample is a column value plus a row value, so the sines are computed once per column and
  // once per row instead of once per pixel.
  std::vector<float> rows(static_cast<size_t>(inHeight) * 4);
  for (SInt32 x = 0; x < inWidth; ++x) {
    for (int c = 0; c < 4; ++c) {
      columns[x * 4 + c] = 50.0f * std::sin(x * (0.0021f + 0.0007f * c) + inSeed + c) +
                           12.0f * std::sin(x * 0.09f * (c + 1));
    }
  }
  for (SInt32 y = 0; y < inHeight; ++y) {
    for (int c = 0; c < 4; ++c) {
      rows[y * 4 + c] = 60.0f * std::cos(y * (0.0017f + 0.0005f * c) + 2 * inSeed + c) +
                        10.0f * std::sin(y * 0.07f * (c + 2));
    }
  }
  UInt32 noise = 2463534242u ^ inSeed;
  for (SInt32 y = 0; y < inHeight; ++y) {
    UInt8* out = picture.At(0, y);
    for (SInt32 x = 0; x < inWidth; ++x) {
      // One xorshift step per pixel; a state of 0 would stay 0. Each colour channel takes 4 bits
      // from a byte of its own, so the grain runs from -7.5 to 7.5 and differs between channels.
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      for (int c = 0; c < inChannels; ++c) {
        const float grain = static_cast<float>((noise >> (c * 8)) & 15) - 7.5f;
        float value = 128.0f + columns[x * 4 + c] + rows[y * 4 + c] + grain;
        // A fourth channel is smooth, without grain, and swings twice as far, so it reaches long
        // runs of 0 and 255 as well as values between.
        if (c == 3) value = 128.0f + 2.0f * (columns[x * 4 + c] + rows[y * 4 + c]);
        // Needed for the colours too: waves and grain can add up to 139.5 on either side of 128,
        // and converting a float outside 0 to 255 to a byte is undefined.
        value = value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value);
        *out++ = static_cast<UInt8>(value);
      }
    }
  }
  return picture;
}

// Lays out the sizes first, then writes headers, filler, colour table, rows and trailing bytes in
// file order. Override fields that are not negative replace only what the header says; the bytes
// themselves stay where the computed sizes put them.
Bytes BuildBmp(const BmpLayout& inLayout) {
  const size_t bytesPerPixel = inLayout.bitsPerPixel / 8;
  const size_t rowBytes = static_cast<size_t>(inLayout.width > 0 ? inLayout.width : 0) * bytesPerPixel;
  // Rows normally end on a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and get 3 of
  // padding. The outer % 4 turns a padding of 4 into 0 for rows that already fit.
  const size_t padding =
      inLayout.padding >= 0 ? static_cast<size_t>(inLayout.padding) : (4 - rowBytes % 4) % 4;
  const size_t rows = static_cast<size_t>(inLayout.height >= 0 ? inLayout.height : -inLayout.height);
  const size_t tableBytes = static_cast<size_t>(inLayout.colorTableEntries) * 4;
  const size_t headerBytes = 14 + inLayout.infoHeaderSize + tableBytes;
  const size_t pixelOffset = std::max<size_t>(headerBytes, 54) + static_cast<size_t>(inLayout.gapBytes);
  const size_t total = pixelOffset + rows * (rowBytes + padding) + inLayout.trailing.size();
  // Only the bytes that are kept are made, so a short file may claim a huge image.
  const size_t kept = inLayout.truncateTo >= 0 ? std::min(total, static_cast<size_t>(inLayout.truncateTo))
                                             : total;
  // At least 54 bytes are made so the fixed header writes below stay inside the vector, even if
  // the file is to be shorter. With truncateTo 20 the full header is written and the last step
  // cuts it to 20 bytes.
  Bytes file(std::max<size_t>(kept, 54), 0);
  file[0] = 'B';
  file[1] = 'M';
  // The default is the full size, not the kept one, so a truncated file still claims all its
  // bytes.
  PutLE32(file, 2, inLayout.fileSizeField >= 0 ? static_cast<UInt32>(inLayout.fileSizeField)
                                             : static_cast<UInt32>(total));
  PutLE32(file, 10, inLayout.pixelOffset >= 0 ? static_cast<UInt32>(inLayout.pixelOffset)
                                           : static_cast<UInt32>(pixelOffset));
  PutLE32(file, 14, inLayout.infoHeaderSize);
  PutLE32(file, 18, static_cast<UInt32>(inLayout.width));
  // A negative height, which marks rows stored top first, goes in as two's complement: -2 becomes
  // FE FF FF FF.
  PutLE32(file, 22, static_cast<UInt32>(inLayout.height));
  PutLE16(file, 26, inLayout.planes);
  PutLE16(file, 28, inLayout.bitsPerPixel);
  PutLE32(file, 30, inLayout.compression);
  PutLE32(file, 34, static_cast<UInt32>(rows * (rowBytes + padding)));
  PutLE32(file, 38, 2835);
  PutLE32(file, 42, 2835);
  PutLE32(file, 46, static_cast<UInt32>(inLayout.colorTableEntries));
  // Whatever lies between the headers and the pixels is filled with a recognisable byte, so that a
  // decoder reading from the wrong offset is caught.
  for (size_t i = 14 + 40; i < pixelOffset && i < file.size(); ++i) file[i] = 0xA5;
  // Runs after the filler because it writes over part of it. What keeps the filler is the part of
  // a longer info header past its 40th byte, and the gap before the pixels. Entry 1 of the table
  // holds 4, 5, 6, 7.
  for (size_t i = 0; i < tableBytes && 14 + inLayout.infoHeaderSize + i < file.size(); ++i) {
    file[14 + inLayout.infoHeaderSize + i] = static_cast<UInt8>(i);
  }
  const auto pixel = inLayout.pixel ? inLayout.pixel : DefaultBmpPixel;
  size_t at = pixelOffset;
  for (size_t r = 0; r < rows && at < file.size(); ++r) {
    for (SInt32 x = 0; x < inLayout.width && at < file.size(); ++x) {
      // The row number counts in file order, so row 0 is the bottom of the image for a positive
      // height and the top for a negative one.
      const std::array<UInt8, 4> value = pixel(x, static_cast<SInt32>(r));
      // The bound is checked for each byte since a truncated file may end inside a pixel. The
      // position still moves on by a whole pixel, which then ends the loops.
      for (size_t b = 0; b < bytesPerPixel && at + b < file.size(); ++b) file[at + b] = value[b];
      at += bytesPerPixel;
    }
    for (size_t p = 0; p < padding && at < file.size(); ++p) file[at++] = 0xEE;
  }
  for (size_t i = 0; i < inLayout.trailing.size() && at < file.size(); ++i) {
    file[at++] = inLayout.trailing[i];
  }
  if (inLayout.truncateTo >= 0 && static_cast<size_t>(inLayout.truncateTo) < file.size()) {
    file.resize(static_cast<size_t>(inLayout.truncateTo));
  }
  return file;
}

// Gives BGRA rows in the order BuildBmp stores them, without padding. Alpha comes from the fourth
// byte only at 32 bits and is 255 otherwise.
Bytes ExpectedBmpPixels(const BmpLayout& inLayout) {
  const auto pixel = inLayout.pixel ? inLayout.pixel : DefaultBmpPixel;
  Bytes out;
  for (SInt32 r = 0; r < inLayout.height; ++r) {
    for (SInt32 x = 0; x < inLayout.width; ++x) {
      const std::array<UInt8, 4> value = pixel(x, r);
      out.push_back(value[0]);
      out.push_back(value[1]);
      out.push_back(value[2]);
      out.push_back(inLayout.bitsPerPixel == 32 ? value[3] : 255);
    }
  }
  return out;
}

// Answers empty bytes when libjpeg reports an error, for instance on sampling factors it does not
// accept.
Bytes BuildJpeg(const Picture& inPicture, const JpegOptions& inLayout) {
  unsigned char* data = nullptr;
  unsigned long size = 0;  // NOLINT: libjpeg's type
  if (!EncodeJpegRaw(&inPicture, &inLayout, &data, &size)) return Bytes();
  Bytes file(data, data + size);
  std::free(data);
  return file;
}

bool ReferenceDecodeJpeg(const Bytes& inFile, SInt32* outWidth, SInt32* outHeight, Bytes* outBGRA) {
  UInt8* bgra = nullptr;
  SInt32 width = 0;
  SInt32 height = 0;
  if (!DecodeJpegRaw(inFile.data(), inFile.size(), &width, &height, &bgra)) return false;
  outBGRA->assign(bgra, bgra + static_cast<size_t>(width) * height * 4);
  std::free(bgra);
  *outWidth = width;
  *outHeight = height;
  return true;
}

// Changes the frame header in place and leaves the compressed data alone, so the header can claim
// a size the data does not have. A negative argument keeps the stored value. Sizes are 16-bit
// fields, so only the low 16 bits are written.
bool PatchJpegFrame(Bytes& inOutFile, SInt32 inPrecision, SInt32 inHeight, SInt32 inWidth) {
  // Skips the two-byte start-of-image marker, which has no length field.
  size_t at = 2;
  while (at + 4 <= inOutFile.size()) {
    if (inOutFile[at] != 0xFF) return false;
    const UInt8 marker = inOutFile[at + 1];
    const size_t length = (static_cast<size_t>(inOutFile[at + 2]) << 8) | inOutFile[at + 3];
    // C0 to CF are frame headers except for three: C4 defines Huffman tables, C8 is reserved and
    // CC sets arithmetic coding conditions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame && at + 9 <= inOutFile.size()) {
      if (inPrecision >= 0) inOutFile[at + 4] = static_cast<UInt8>(inPrecision);
      if (inHeight >= 0) {
        inOutFile[at + 5] = static_cast<UInt8>(inHeight >> 8);
        inOutFile[at + 6] = static_cast<UInt8>(inHeight);
      }
      if (inWidth >= 0) {
        inOutFile[at + 7] = static_cast<UInt8>(inWidth >> 8);
        inOutFile[at + 8] = static_cast<UInt8>(inWidth);
      }
      return true;
    }
    // Compressed data follows a start of scan and cannot be walked as segments, so a frame header
    // has to come before it.
    if (marker == 0xDA) return false;
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 20.
    at += 2 + length;
  }
  return false;
}

// Answers the offset of the first compressed byte of the first scan, just past the scan header, or
// -1 when the walk meets no scan. Later scans of a progressive file are not looked for.
SInt64 FindJpegScanData(const Bytes& inFile) {
  size_t at = 2;
  while (at + 4 <= inFile.size()) {
    if (inFile[at] != 0xFF) return -1;
    const size_t length = (static_cast<size_t>(inFile[at + 2]) << 8) | inFile[at + 3];
    if (inFile[at + 1] == 0xDA) return static_cast<SInt64>(at + 2 + length);
    at += 2 + length;
  }
  return -1;
}

// Greyscale and palette images fall to the default: one sample per pixel, which for a palette is
// the index.
int PngChannels(int inColorType) {
  switch (inColorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

Bytes BuildPng(const PngLayout& inLayout) {
  const size_t channels = static_cast<size_t>(PngChannels(inLayout.colorType));
  const size_t bitsPerRow = static_cast<size_t>(inLayout.width) * channels * inLayout.bitDepth;
  // Rounds up to whole bytes, as each PNG row starts on a byte: 10 pixels of 1 bit take 2 bytes.
  const size_t rowBytes = (bitsPerRow + 7) / 8;
  std::vector<UInt8> packed(rowBytes * static_cast<size_t>(inLayout.height), 0);
  std::vector<png_bytep> rows(static_cast<size_t>(inLayout.height));
  const size_t perRow = static_cast<size_t>(inLayout.width) * channels;
  for (SInt32 y = 0; y < inLayout.height; ++y) {
    UInt8* row = packed.data() + static_cast<size_t>(y) * rowBytes;
    rows[static_cast<size_t>(y)] = row;
    for (size_t i = 0; i < perRow; ++i) {
      const size_t index = static_cast<size_t>(y) * perRow + i;
      // A short or empty sample list is filled up with zeros, so a test may give just a size.
      const UInt32 sample = index < inLayout.samples.size() ? inLayout.samples[index] : 0;
      if (inLayout.bitDepth == 16) {
        row[i * 2] = static_cast<UInt8>(sample >> 8);
        row[i * 2 + 1] = static_cast<UInt8>(sample);
      } else if (inLayout.bitDepth == 8) {
        row[i] = static_cast<UInt8>(sample);
      } else {
        // Small samples fill each byte from its high bits down. At depth 1, sample 10 has bit
        // offset 10, so it lands in byte 1 shifted left by 8 - 1 - 2 = 5. The mask keeps an
        // oversized value out of its neighbours.
        const size_t bit = i * inLayout.bitDepth;
        const UInt32 mask = (1u << inLayout.bitDepth) - 1;
        row[bit / 8] |= static_cast<UInt8>((sample & mask) << (8 - inLayout.bitDepth - bit % 8));
      }
    }
  }
  GrowBuffer buffer = {nullptr, 0, 0};
  const bool encoded = EncodePngRaw(&inLayout, rows.data(), &buffer);
  Bytes file;
  if (encoded) file.assign(buffer.data, buffer.data + buffer.size);
  std::free(buffer.data);
  return file;
}

// Answers the offset of the first such chunk's length field, with the type 4 bytes and the data 8
// bytes further on, or -1. The type must have at least 4 characters, as 4 are compared.
SInt64 FindPngChunk(const Bytes& inFile, const std::string& inType) {
  size_t at = 8;
  while (at + 12 <= inFile.size()) {
    const UInt32 length = GetBE32(inFile, at);
    if (std::memcmp(inFile.data() + at + 4, inType.data(), 4) == 0) return static_cast<SInt64>(at);
    // Length, type and CRC take 12 bytes, and the length field counts only the data.
    at += 12 + static_cast<size_t>(length);
  }
  return -1;
}

Bytes InsertPngChunk(const Bytes& inFile, const std::string& inBeforeType, const std::string& inType,
                     const Bytes& inData, bool inBadCrc) {
  const SInt64 at = FindPngChunk(inFile, inBeforeType);
  // When the chunk to insert before is missing, the file comes back unchanged, which a caller can
  // tell by its size.
  if (at < 0) return inFile;
  Bytes chunk(12 + inData.size());
  PutBE32(chunk, 0, static_cast<UInt32>(inData.size()));
  std::memcpy(chunk.data() + 4, inType.data(), 4);
  if (!inData.empty()) std::memcpy(chunk.data() + 8, inData.data(), inData.size());
  // A PNG checksum covers the type and the data but not the length. Flipping some of its bits
  // below leaves a chunk that is wrong in its checksum alone.
  UInt32 crc = static_cast<UInt32>(crc32(0, chunk.data() + 4, static_cast<uInt>(4 + inData.size())));
  if (inBadCrc) crc ^= 0x5A5A5A5A;
  PutBE32(chunk, 8 + inData.size(), crc);
  Bytes out(inFile.begin(), inFile.begin() + at);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), inFile.begin() + at, inFile.end());
  return out;
}

Bytes CorruptPngChunkCrc(const Bytes& inFile, const std::string& inType) {
  Bytes out = inFile;
  const SInt64 at = FindPngChunk(out, inType);
  if (at < 0) return out;
  // The position follows from the chunk's own length field, so the chunk has to lie wholly inside
  // the file.
  const size_t crcAt = static_cast<size_t>(at) + 8 + GetBE32(out, static_cast<size_t>(at));
  out[crcAt] ^= 0x01;
  return out;
}

Bytes RemovePngChunk(const Bytes& inFile, const std::string& inType) {
  const SInt64 at = FindPngChunk(inFile, inType);
  if (at < 0) return inFile;
  const size_t end = static_cast<size_t>(at) + 12 + GetBE32(inFile, static_cast<size_t>(at));
  Bytes out(inFile.begin(), inFile.begin() + at);
  out.insert(out.end(), inFile.begin() + static_cast<SInt64>(end), inFile.end());
  return out;
}

// Recomputes the header's checksum after the change, so a decoder meets the new size itself rather
// than a CRC error. The compressed data still belongs to the old size.
Bytes PatchPngSize(const Bytes& inFile, UInt32 inWidth, UInt32 inHeight) {
  Bytes out = inFile;
  const SInt64 at = FindPngChunk(out, "IHDR");
  if (at < 0) return out;
  const size_t data = static_cast<size_t>(at) + 8;
  PutBE32(out, data, inWidth);
  PutBE32(out, data + 4, inHeight);
  const UInt32 crc = static_cast<UInt32>(crc32(0, out.data() + at + 4, 4 + 13));
  PutBE32(out, data + 13, crc);
  return out;
}

// Builds a file of 44 bytes whose second chunk claims any length but brings 3 data bytes. It shows
// whether a reader allocates by the claim before it has seen the data. A type that is not 4
// characters long gives empty bytes.
Bytes BuildPngChunkBomb(const std::string& inType, UInt32 inClaimedLength) {
  PngLayout layout;
  layout.width = 1;
  layout.height = 1;
  const Bytes png = BuildPng(layout);
  const SInt64 ihdr = FindPngChunk(png, "IHDR");
  if (ihdr < 0 || inType.size() != 4) return Bytes();
  // The IHDR chunk always has 13 data bytes, so it ends at 8 + 12 + 13 = 33.
  const size_t afterHeader = static_cast<size_t>(ihdr) + 12 + 13;
  Bytes out(png.begin(), png.begin() + static_cast<SInt64>(afterHeader));
  out.resize(afterHeader + 8 + 3, 0x41);
  PutBE32(out, afterHeader, inClaimedLength);
  std::memcpy(out.data() + afterHeader + 4, inType.data(), 4);
  return out;
}

// Encodes a real 8x8 picture and then claims another size in its frame header, so the file stays
// small whatever size a decoder is told to prepare for.
Bytes BuildJpegFrameBomb(JpegColour inColour, bool inProgressive, SInt32 inWidth, SInt32 inHeight) {
  const bool fourChannels = inColour == JpegColour::kCmyk || inColour == JpegColour::kYcck;
  const SInt32 channels = inColour == JpegColour::kGrey ? 1 : fourChannels ? 4 : 3;
  Picture picture(8, 8, channels);
  picture.Fill([](SInt32 x, SInt32 y) {
    return std::array<UInt8, 4>{static_cast<UInt8>(x * 30), static_cast<UInt8>(y * 30), 128, 200};
  });
  JpegOptions options;
  options.colour = inColour;
  options.progressive = inProgressive;
  options.quality = 50;
  Bytes file = BuildJpeg(picture, options);
  if (file.empty() || !PatchJpegFrame(file, -1, inHeight, inWidth)) return Bytes();
  return file;
}

// Replaces the end marker with the given number of scans and puts it back last; a file that does
// not end in FF D9 gives empty bytes. Each scan adds 10 bytes and its data, so 100 scans of 2
// bytes add 1200. The frame should be progressive and contain the component id.
Bytes AppendJpegRefinementScans(const Bytes& inFile, SInt32 inScans, SInt32 inDataBytes,
                                UInt8 inComponentId) {
  if (inFile.size() < 4 || inFile[inFile.size() - 2] != 0xFF || inFile.back() != 0xD9) return Bytes();
  // Start of scan: one component (tables 0), coefficients 1 to 63, refining from bit 1 to bit 0.
  const UInt8 header[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, inComponentId, 0x00, 0x01, 0x3F, 0x10};
  Bytes out(inFile.begin(), inFile.end() - 2);
  out.reserve(out.size() + static_cast<size_t>(inScans) * (sizeof(header) + inDataBytes) + 2);
  for (SInt32 i = 0; i < inScans; ++i) {
    out.insert(out.end(), header, header + sizeof(header));
    // Zero bytes need no stuffing, which JPEG asks for only after an FF, so they cannot be
    // mistaken for a marker.
    out.insert(out.end(), static_cast<size_t>(inDataBytes), 0x00);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

Bytes BuildJpegScanBomb(SInt32 inWidth, SInt32 inHeight, SInt32 inScans, SInt32 inDataBytes) {
  const Bytes file = BuildJpegFrameBomb(JpegColour::kGrey, true, inWidth, inHeight);
  if (file.empty()) return file;
  return AppendJpegRefinementScans(file, inScans, inDataBytes, 1);  // libjpeg numbers grey 1
}

// Builds the file with width 0, so no pixel is written, and only then patches in the claimed width
// and height. Passing the real size to BuildBmp would have made all the rows.
Bytes BuildBmpWithoutPixels(SInt32 inWidth, SInt32 inHeight) {
  BmpLayout layout;
  layout.width = 0;
  layout.height = 1;
  layout.trailing = Bytes(6, 0);
  Bytes file = BuildBmp(layout);
  PutLE32(file, 18, static_cast<UInt32>(inWidth));
  PutLE32(file, 22, static_cast<UInt32>(inHeight));
  return file;
}

// The two counters are cleared one after the other, so call this while no other thread is
// allocating pixels.
void PixelAllocations::Reset() {
  gAllocationCount.store(0);
  gLargestAllocation.store(0);
}

SInt64 PixelAllocations::Count() { return gAllocationCount.load(); }
UInt64 PixelAllocations::LargestBytes() { return gLargestAllocation.load(); }

// Counts before allocating, so a failed request is included, and records the bytes asked for
// rather than the size reported back.
void* CountingPixelAllocator(UInt32 inBytes, UInt32* outSize) {
  CountAllocation(inBytes);
  return AllocateRounded(inBytes, outSize);
}

// Stands in for running out of memory: the request is counted but nothing is allocated, so a test
// can see both that a decoder asked and how it handles the null answer.
void* RefusingPixelAllocator(UInt32 inBytes, UInt32* outSize) {
  CountAllocation(inBytes);
  if (outSize != nullptr) *outSize = 0;
  return nullptr;
}

bool WriteBytesToFile(const std::string& inPath, const Bytes& inBytes) {
  // Binary mode matters on platforms that translate line ends, where each 0A byte would otherwise
  // gain a 0D. An existing file is replaced.
  std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(inBytes.data()), static_cast<std::streamsize>(inBytes.size()));
  return static_cast<bool>(out);
}

}  // namespace Test
}  // namespace QOR
