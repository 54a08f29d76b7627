#include "PngLibWrapper.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CBoundaryGuard.h"
#include "CodecMemory.h"
#include "LogMessage.h"

#if PNG_LIBPNG_VER < 10600 || PNG_LIBPNG_VER >= 10700
#error "the PNG decoder is written for libpng 1.6"
#endif

// Nothing with a destructor lives in a function that sets libpng's recovery point. The callbacks
// run the code that could throw under the boundary guard and return from it before they hand an
// error to libpng, which jumps.
namespace QOR {
namespace ImageEncoding {
namespace {

constexpr const char* kComponent = "QORImageEncoding";
constexpr size_t kSignatureBytes = 8;

// What libpng may allocate for one ancillary chunk (its data, or a compressed text inflated), and
// the most ancillary chunks of the kinds it keeps (text, sPLT, unknown) that one file may hold.
constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;
constexpr png_uint_32 kMaxKeptChunks = 1000;
// The widest and tallest image read: libpng's own default limits, set here so that they hold
// whatever the library was built with.
constexpr png_uint_32 kMaxSide = 1000000;
// Deflate writes at best 2 bits for a run of 258 bytes: no compressed stream inflates to more than
// 1032 times its length.
constexpr SInt64 kMaxInflateRatio = 1032;

// Each block libpng takes starts with its size, so that the account can give it back.
constexpr size_t kCountedHeaderBytes = 16;
static_assert(kCountedHeaderBytes >= sizeof(png_alloc_size_t) &&
                  kCountedHeaderBytes % alignof(std::max_align_t) == 0,
              "the header keeps the block aligned");

png_voidp CountedPngMalloc(png_structp, png_alloc_size_t inBytes) {
  if (inBytes > static_cast<png_alloc_size_t>(std::numeric_limits<SInt64>::max()) -
                    kCountedHeaderBytes) {
    return nullptr;
  }
  void* const block = std::malloc(inBytes + kCountedHeaderBytes);
  if (block == nullptr) return nullptr;
  std::memcpy(block, &inBytes, sizeof(inBytes));
  CountCodecMemory(static_cast<SInt64>(inBytes));
  return static_cast<UInt8*>(block) + kCountedHeaderBytes;
}

void CountedPngFree(png_structp, png_voidp inBlock) {
  if (inBlock == nullptr) return;
  UInt8* const block = static_cast<UInt8*>(inBlock) - kCountedHeaderBytes;
  png_alloc_size_t bytes = 0;
  std::memcpy(&bytes, block, sizeof(bytes));
  CountCodecMemory(-static_cast<SInt64>(bytes));
  std::free(block);
}

// Walks the chunks of the data before libpng reads any of them. An ancillary chunk longer than
// the bytes after its header refuses the file (false): libpng would allocate its claimed length
// before it finds that the data has ended. A critical chunk that is cut ends the walk and is left
// to libpng, which fails on it as on any data that ends. Adds up the image data present.
bool CheckChunkLengths(const UInt8* inData, SInt64 inSize, SInt64* outImageDataBytes) {
  *outImageDataBytes = 0;
  SInt64 position = static_cast<SInt64>(kSignatureBytes);
  while (position + 8 <= inSize) {
    const SInt64 length = png_get_uint_32(inData + position);
    const UInt8* const type = inData + position + 4;
    const SInt64 left = inSize - (position + 8);
    const bool ancillary = (type[0] & 0x20) != 0;
    if (length > left) {
      if (ancillary) {
        QOR_LOG_ERROR(kComponent, "PNG chunk %.4s of %lld bytes is longer than the %lld bytes left",
                      reinterpret_cast<const char*>(type), static_cast<long long>(length),
                      static_cast<long long>(left));
        return false;
      }
      if (std::memcmp(type, "IDAT", 4) == 0) *outImageDataBytes += left;
      return true;
    }
    if (std::memcmp(type, "IDAT", 4) == 0) *outImageDataBytes += length;
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    position += 12 + length;
  }
  return true;
}

// Whether the image data present can inflate to the rows the header describes, when the image
// needs more memory than any decode may take unproven (smaller ones prove themselves as they go).
bool ImageFitsItsData(png_uint_32 inWidth, png_uint_32 inHeight, int inBitDepth, int inColorType,
                      SInt64 inImageDataBytes) {
  const SInt64 outputBytes = static_cast<SInt64>(inWidth) * inHeight * 4;
  if (outputBytes <= kUnprovenDecodeBytes) return true;
  int channels = 1;
  if (inColorType == PNG_COLOR_TYPE_RGB) channels = 3;
  if (inColorType == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  if (inColorType == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
  // The filtered rows hold at least the image's bits, interlaced or not.
  const SInt64 rawBytes = static_cast<SInt64>(inWidth) * inHeight * channels * inBitDepth / 8;
  return rawBytes <= inImageDataBytes * kMaxInflateRatio;
}

struct PngReadState {
  const UInt8* data;
  SInt32 size;
  SInt32 position;
};

struct BlendTable;
constexpr SInt64 kBlendTableBytes = 3 * 256 * 256;

struct PngDecodeContext {
  png_structp read;
  png_infop info;
  png_infop endInfo;  // never created
  PngReadState readState;
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  int colorType;
  png_bytep* rows;
  BlendTable* blendTable;  // for large images with alpha, made by the decode step
  bool warned;  // libpng repeats warnings: one is logged per image
};

void DestroyContext(PngDecodeContext* inContext) {
  if (inContext->read != nullptr) {
    png_destroy_read_struct(&inContext->read, inContext->info != nullptr ? &inContext->info : nullptr,
                            inContext->endInfo != nullptr ? &inContext->endInfo : nullptr);
  }
  if (inContext->rows != nullptr) {
    CountCodecMemory(-static_cast<SInt64>(sizeof(png_bytep) * inContext->height));
    std::free(inContext->rows);
  }
  if (inContext->blendTable != nullptr) {
    CountCodecMemory(-kBlendTableBytes);
    std::free(inContext->blendTable);
  }
  std::free(inContext);
}

// A bKGD sample as an 8-bit value: low-depth grey is scaled to the full range (libpng reports
// 1-bit white as 1), 16-bit samples keep their high byte like png_set_strip_16.
UInt8 BackgroundSample(png_uint_16 inSample, int inBitDepth, bool inIsGrey) {
  if (inBitDepth == 16) return static_cast<UInt8>(inSample >> 8);
  if (inIsGrey && inBitDepth < 8) {
    const UInt32 top = (1u << inBitDepth) - 1;
    return static_cast<UInt8>(inSample * 255u / top);
  }
  return static_cast<UInt8>(inSample);
}

// Each colour becomes trunc(c * a + bg * (1 - a) + 0.5) in single precision, a = alpha * (1/255).
// Alpha 255 gives a = 1 and so leaves the colours as they are.
inline UInt8 BlendSample(UInt32 inColour, UInt32 inAlpha, UInt8 inBackground) {
  const float a = static_cast<float>(inAlpha) * (1.0f / 255.0f);
  const float value = static_cast<float>(inColour) * a +
                      static_cast<float>(inBackground) * (1.0f - a) + 0.5f;
  return static_cast<UInt8>(static_cast<int>(value));
}

// From this many pixels on, the blend looks its results up in a table of every colour and alpha
// for each channel, worked out once per image by the same formula: exact, and cheaper per pixel.
constexpr SInt64 kBlendTablePixels = 1 << 18;

struct BlendTable {
  UInt8 values[3][256][256];  // [channel][alpha][colour]
};
static_assert(sizeof(BlendTable) == kBlendTableBytes, "the account counts the whole table");

void BuildBlendTable(BlendTable* outTable, const UInt8 inBackground[3]) {
  for (int channel = 0; channel < 3; ++channel) {
    for (UInt32 alpha = 0; alpha < 256; ++alpha) {
      for (UInt32 colour = 0; colour < 256; ++colour) {
        outTable->values[channel][alpha][colour] =
            BlendSample(colour, alpha, inBackground[channel]);
      }
    }
  }
}

// Blends a run of BGRA pixels over the background, through the table when there is one.
void BlendPixels(UInt8* inOutPixels, SInt64 inCount, const UInt8 inBackground[3],
                 const BlendTable* inTable) {
  UInt8* pixel = inOutPixels;
  if (inTable != nullptr) {
    for (SInt64 i = 0; i < inCount; ++i, pixel += 4) {
      const UInt32 alpha = pixel[3];
      pixel[0] = inTable->values[0][alpha][pixel[0]];
      pixel[1] = inTable->values[1][alpha][pixel[1]];
      pixel[2] = inTable->values[2][alpha][pixel[2]];
    }
    return;
  }
  for (SInt64 i = 0; i < inCount; ++i, pixel += 4) {
    const UInt32 alpha = pixel[3];
    if (alpha == 255) continue;  // unchanged by the formula
    for (int channel = 0; channel < 3; ++channel) {
      pixel[channel] = BlendSample(pixel[channel], alpha, inBackground[channel]);
    }
  }
}

}  // namespace

void PngMemoryReadCallback(png_struct_def* inRead, unsigned char* outBytes, size_t inLength) {
  const bool ended = GuardCBoundary<bool>(
      kComponent, "exception caught in the PNG read callback", true, true, [&] {
        PngReadState* state = static_cast<PngReadState*>(png_get_io_ptr(inRead));
        if (state == nullptr || state->data == nullptr) return true;
        const size_t available = static_cast<size_t>(state->size - state->position);
        const size_t count = inLength < available ? inLength : available;
        if (count > 0) std::memcpy(outBytes, state->data + state->position, count);
        state->position += static_cast<SInt32>(count);
        return count < inLength;
      });
  if (ended) png_error(inRead, "read past the end of the PNG data");
}

void PngErrorHandler(png_struct_def* inRead, const char* inMessage) {
  GuardCBoundaryVoid(kComponent, "exception caught in the PNG error handler", [&] {
    QOR_LOG_ERROR(kComponent, "libpng error: %s", inMessage != nullptr ? inMessage : "");
  });
  if (inRead != nullptr) png_longjmp(inRead, 1);
}

void PngWarningHandler(png_struct_def* inRead, const char* inMessage) {
  GuardCBoundaryVoid(kComponent, "exception caught in the PNG warning handler", [&] {
    PngDecodeContext* context =
        inRead != nullptr ? static_cast<PngDecodeContext*>(png_get_error_ptr(inRead)) : nullptr;
    if (context != nullptr) {
      if (context->warned) return;
      context->warned = true;
    }
    QOR_LOG_INFO(kComponent, "libpng warning: %s", inMessage != nullptr ? inMessage : "");
  });
}

bool IsPngData(const void* inData, SInt32 inDataSize) {
  if (inData == nullptr || inDataSize < 1) return false;
  const size_t count =
      static_cast<size_t>(inDataSize) < kSignatureBytes ? static_cast<size_t>(inDataSize)
                                                        : kSignatureBytes;
  return png_sig_cmp(static_cast<png_const_bytep>(inData), 0, count) == 0;
}

SInt32 PngReadHeader(const void* inData, SInt32 inDataSize, SInt32* outWidth, SInt32* outHeight,
                     SInt32* outPitch, void** outContext) {
  if (outContext != nullptr) *outContext = nullptr;
  if (!IsPngData(inData, inDataSize) || outContext == nullptr) return -1;
  PngDecodeContext* const context =
      static_cast<PngDecodeContext*>(std::calloc(1, sizeof(PngDecodeContext)));
  if (context == nullptr) return -1;
  SInt64 imageDataBytes = 0;
  if (!CheckChunkLengths(static_cast<const UInt8*>(inData), inDataSize, &imageDataBytes)) {
    std::free(context);
    return -1;
  }
  context->read = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, context, PngErrorHandler,
                                           PngWarningHandler, nullptr, CountedPngMalloc,
                                           CountedPngFree);
  if (context->read == nullptr) {
    std::free(context);
    return -1;
  }
  png_set_user_limits(context->read, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(context->read, kMaxChunkBytes);
  png_set_chunk_cache_max(context->read, kMaxKeptChunks);
  if (setjmp(png_jmpbuf(context->read)) != 0) {
    DestroyContext(context);
    return -1;
  }
  context->info = png_create_info_struct(context->read);
  if (context->info == nullptr) {
    DestroyContext(context);
    return -1;
  }
  context->readState.data = static_cast<const UInt8*>(inData);
  context->readState.size = inDataSize;
  context->readState.position = 0;
  png_set_read_fn(context->read, &context->readState, PngMemoryReadCallback);
  png_read_info(context->read, context->info);
  if (png_get_IHDR(context->read, context->info, &context->width, &context->height,
                   &context->bitDepth, &context->colorType, nullptr, nullptr, nullptr) != 1) {
    DestroyContext(context);
    return -1;
  }
  const png_uint_32 largest = static_cast<png_uint_32>(std::numeric_limits<SInt32>::max());
  // The 32-bit product is what the format allows to be tested; the pitch must be an SInt32.
  if (context->width > largest || context->height > largest ||
      static_cast<png_uint_32>(context->width * context->height) == 0 ||
      static_cast<UInt64>(context->width) * 4 > largest) {
    DestroyContext(context);
    return -1;
  }
  if (!ImageFitsItsData(context->width, context->height, context->bitDepth, context->colorType,
                        imageDataBytes)) {
    QOR_LOG_ERROR(kComponent, "PNG image of %u x %u is larger than its %lld bytes of image data can hold",
                  static_cast<unsigned>(context->width), static_cast<unsigned>(context->height),
                  static_cast<long long>(imageDataBytes));
    DestroyContext(context);
    return -1;
  }
  if (outWidth != nullptr) *outWidth = static_cast<SInt32>(context->width);
  if (outHeight != nullptr) *outHeight = static_cast<SInt32>(context->height);
  if (outPitch != nullptr) *outPitch = static_cast<SInt32>(context->width * 4);
  *outContext = context;
  return 0;
}

SInt32 PngDecodeImage(const void* inData, SInt32 inDataSize, UInt8* outPixels,
                      SInt32 inBufferBytes, void* inContext) {
  PngDecodeContext* const context = static_cast<PngDecodeContext*>(inContext);
  if (context == nullptr || context->read == nullptr || context->info == nullptr) return -1;
  if (!IsPngData(inData, inDataSize) || outPixels == nullptr) return -1;
  const SInt64 pitch = static_cast<SInt64>(context->width) * 4;
  if (static_cast<SInt64>(inBufferBytes) < pitch * context->height) return -1;
  png_structp const read = context->read;
  png_infop const info = context->info;
  if (setjmp(png_jmpbuf(read)) != 0) return -1;

  const int colorType = context->colorType;
  const int bitDepth = context->bitDepth;
  const bool grey = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(read);
  if (png_get_valid(read, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(read);
  UInt8 background[3] = {255, 255, 255};  // blue, green, red: white without a bKGD chunk
  png_color_16p backgroundColour = nullptr;
  if (png_get_bKGD(read, info, &backgroundColour) != 0 && backgroundColour != nullptr) {
    // Palette images carry the palette entry's 8-bit colour; grey ones the grey level in all three.
    const int depth = colorType == PNG_COLOR_TYPE_PALETTE ? 8 : bitDepth;
    background[0] = BackgroundSample(backgroundColour->blue, depth, grey);
    background[1] = BackgroundSample(backgroundColour->green, depth, grey);
    background[2] = BackgroundSample(backgroundColour->red, depth, grey);
  }
  png_set_palette_to_rgb(read);
  if (bitDepth == 16) png_set_strip_16(read);
  if (grey) png_set_gray_to_rgb(read);
  png_set_bgr(read);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0) png_set_filler(read, 255, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(read);
  png_read_update_info(read, info);
  if (static_cast<SInt64>(png_get_rowbytes(read, info)) != pitch) return -1;
  const bool hasAlpha = (png_get_color_type(read, info) & PNG_COLOR_MASK_ALPHA) != 0;

  const png_uint_32 width = context->width;
  const png_uint_32 height = context->height;
  context->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (context->rows == nullptr) return -1;
  CountCodecMemory(static_cast<SInt64>(sizeof(png_bytep) * height));
  // The file's first row (the top of the picture) goes to the last image line.
  for (png_uint_32 r = 0; r < height; ++r) {
    context->rows[height - 1 - r] = outPixels + static_cast<SInt64>(r) * pitch;
  }
  if (hasAlpha && static_cast<SInt64>(width) * height >= kBlendTablePixels) {
    context->blendTable = static_cast<BlendTable*>(std::malloc(sizeof(BlendTable)));
    if (context->blendTable != nullptr) {
      CountCodecMemory(kBlendTableBytes);
      BuildBlendTable(context->blendTable, background);
    }
  }
  // Without alpha every pixel is opaque and the blend would leave it as it is. A plain image is
  // blended row by row while each row is still in the cache; an interlaced one once it is whole.
  if (passes == 1) {
    for (png_uint_32 r = 0; r < height; ++r) {
      png_read_row(read, context->rows[r], nullptr);
      if (hasAlpha) BlendPixels(context->rows[r], width, background, context->blendTable);
    }
  } else {
    png_read_image(read, context->rows);
    if (hasAlpha) {
      BlendPixels(outPixels, static_cast<SInt64>(width) * height, background, context->blendTable);
    }
  }
  png_read_end(read, nullptr);
  return 0;
}

void PngFreeContext(void** inOutContext) {
  if (inOutContext == nullptr || *inOutContext == nullptr) return;
  DestroyContext(static_cast<PngDecodeContext*>(*inOutContext));
  *inOutContext = nullptr;
}

}  // namespace ImageEncoding
}  // namespace QOR
