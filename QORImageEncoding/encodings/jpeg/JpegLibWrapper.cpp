#include "JpegLibWrapper.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// clang-format off: jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "CBoundaryGuard.h"
#include "CodecMemory.h"
#include "ImageFormat.h"
#include "LogMessage.h"

static_assert(JPEG_LIB_VERSION == 62, "the JPEG codec is written for the libjpeg 6b interface");

// The library's layer is plain C-compatible state: nothing with a destructor lives in a function
// that sets a recovery point, and locals changed after it are volatile. The source and destination
// callbacks are plain C (pointer arithmetic, memcpy and the library's own error macros) and cannot
// throw; the two handlers run the one call that could (the log call) under the boundary guard and
// return from it before they jump.
namespace QOR {
namespace ImageEncoding {
namespace {

constexpr const char* kComponent = "QORImageEncoding";
constexpr SInt32 kIoBufferBytes = 4096;

// The most scans a file may hold. Real encoders write from one (baseline) to a few dozen
// (progressive, even with every refinement pass); each scan makes the decoder pass over the whole
// frame again, so a file of thousands of tiny scans would cost time far beyond its bytes.
constexpr SInt32 kMaxJpegScans = 500;

// What libjpeg may allocate for one decode, its coefficient buffers included: the largest image
// a decode accepts and a fixed margin for the library's working memory.
constexpr SInt64 kJpegWorkingMemoryMargin = 64ll * 1024 * 1024;
constexpr SInt64 kMaxJpegMemory = kMaxImageBytes + kJpegWorkingMemoryMargin;

// The bytes libjpeg's memory manager holds for one decompressor, by pool, with the manager's own
// methods that the counting ones forward to.
struct CountedMemory {
  void* (*allocSmall)(j_common_ptr, int, size_t);
  void* (*allocLarge)(j_common_ptr, int, size_t);
  JSAMPARRAY (*allocSarray)(j_common_ptr, int, JDIMENSION, JDIMENSION);
  JBLOCKARRAY (*allocBarray)(j_common_ptr, int, JDIMENSION, JDIMENSION);
  jvirt_sarray_ptr (*requestVirtSarray)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION,
                                        JDIMENSION);
  jvirt_barray_ptr (*requestVirtBarray)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION,
                                        JDIMENSION);
  void (*realizeVirtArrays)(j_common_ptr);
  void (*freePool)(j_common_ptr, int);
  void (*selfDestruct)(j_common_ptr);
  SInt64 held[JPOOL_NUMPOOLS];
  SInt64 requestedVirtual;  // virtual arrays, allocated when they are realised
};

// One decode: the context begins with the decompressor, so that the handlers reach the context
// from the structure the library hands them.
struct JpegDecodeContext {
  jpeg_decompress_struct decompressor;
  jpeg_error_mgr errorManager;
  jmp_buf recoveryPoint;
  volatile SInt32 status;  // 0, or -1 once the library emitted a warning
  jpeg_progress_mgr progress;
  CountedMemory memory;
};

// One encode, laid out in the same way.
struct JpegEncodeContext {
  jpeg_compress_struct compressor;
  jpeg_error_mgr errorManager;
  jmp_buf recoveryPoint;
  volatile SInt32 status;
  SInt64 notFitted;  // bytes that did not fit into the output
  SInt64 written;    // bytes written into the output
};

// The source hands libjpeg all of the data at its first refill (its fast entropy decoding needs
// long runs of input); once the data is used up it answers with a fake end of image.
struct memory_source_mgr {
  jpeg_source_mgr pub;
  const JOCTET* data;
  boolean startOfFile;
  SInt64 position;
  SInt64 size;
};

const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

struct memory_destination_mgr {
  jpeg_destination_mgr pub;
  JOCTET* output;
  SInt64 offset;
  SInt64 capacity;
  SInt64* notFitted;
  SInt64* written;
  JOCTET* buffer;  // kIoBufferBytes, image pool
};

jmp_buf* RecoveryPointOf(j_common_ptr inInfo) {
  if (inInfo->is_decompressor) return &reinterpret_cast<JpegDecodeContext*>(inInfo)->recoveryPoint;
  return &reinterpret_cast<JpegEncodeContext*>(inInfo)->recoveryPoint;
}

void MarkFailed(j_common_ptr inInfo) {
  if (inInfo->is_decompressor) {
    reinterpret_cast<JpegDecodeContext*>(inInfo)->status = -1;
  } else {
    reinterpret_cast<JpegEncodeContext*>(inInfo)->status = -1;
  }
}

// Formats the library's current message and logs it as text; returns to the caller, which may
// then jump.
void LogLibraryMessage(j_common_ptr inInfo, bool inIsError) {
  GuardCBoundaryVoid(kComponent, "exception caught while logging a libjpeg message", [&] {
    char message[JMSG_LENGTH_MAX];
    message[0] = '\0';
    (*inInfo->err->format_message)(inInfo, message);
    if (inIsError) {
      QOR_LOG_ERROR(kComponent, "%s", message);
    } else {
      QOR_LOG_INFO(kComponent, "%s", message);
    }
  });
}

// ---- Memory source ----

void mem_init_source(j_decompress_ptr inInfo) {
  reinterpret_cast<memory_source_mgr*>(inInfo->src)->startOfFile = TRUE;
}

boolean mem_fill_input_buffer(j_decompress_ptr inInfo) {
  memory_source_mgr* source = reinterpret_cast<memory_source_mgr*>(inInfo->src);
  const SInt64 count = source->size - source->position;
  if (count > 0) {
    source->pub.next_input_byte = source->data + source->position;
    source->pub.bytes_in_buffer = static_cast<size_t>(count);
    source->position += count;
  } else {
    if (source->startOfFile) ERREXIT(inInfo, JERR_INPUT_EMPTY);
    // The data ended: warn (which fails the decode) and hand the library an end of image.
    WARNMS(inInfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kFakeEndOfImage;
    source->pub.bytes_in_buffer = sizeof(kFakeEndOfImage);
  }
  source->startOfFile = FALSE;
  return TRUE;
}

void mem_skip_input_data(j_decompress_ptr inInfo, long inCount) {  // NOLINT: libjpeg's type
  if (inCount < 1) return;
  memory_source_mgr* source = reinterpret_cast<memory_source_mgr*>(inInfo->src);
  size_t remaining = static_cast<size_t>(inCount);
  while (remaining > source->pub.bytes_in_buffer) {
    remaining -= source->pub.bytes_in_buffer;
    mem_fill_input_buffer(inInfo);
    // Past the end only the fake end of image is left: it stays for the marker reader.
    if (source->pub.next_input_byte == kFakeEndOfImage) return;
  }
  source->pub.next_input_byte += remaining;
  source->pub.bytes_in_buffer -= remaining;
}

void mem_term_source(j_decompress_ptr) {}

void jpeg_memory_src(j_decompress_ptr inInfo, const void* inData, SInt32 inSize) {
  if (inInfo->src == nullptr) {
    memory_source_mgr* made = static_cast<memory_source_mgr*>((*inInfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(inInfo), JPOOL_PERMANENT, sizeof(memory_source_mgr)));
    inInfo->src = &made->pub;
  }
  memory_source_mgr* source = reinterpret_cast<memory_source_mgr*>(inInfo->src);
  source->pub.init_source = mem_init_source;
  source->pub.fill_input_buffer = mem_fill_input_buffer;
  source->pub.skip_input_data = mem_skip_input_data;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = mem_term_source;
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
  source->data = static_cast<const JOCTET*>(inData);
  source->startOfFile = TRUE;
  source->position = 0;
  source->size = inSize > 0 ? inSize : 0;
}

// ---- Memory destination ----

void mem_init_destination(j_compress_ptr inInfo) {
  memory_destination_mgr* destination = reinterpret_cast<memory_destination_mgr*>(inInfo->dest);
  destination->buffer = static_cast<JOCTET*>((*inInfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(inInfo), JPOOL_IMAGE, kIoBufferBytes));
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = kIoBufferBytes;
}

// Moves inCount buffered bytes into the output when they fit, else counts them as not fitted.
void FlushBuffered(memory_destination_mgr* inDestination, SInt64 inCount) {
  if (inDestination->offset + inCount <= inDestination->capacity) {
    std::memcpy(inDestination->output + inDestination->offset, inDestination->buffer,
                static_cast<size_t>(inCount));
    inDestination->offset += inCount;
    *inDestination->written += inCount;
  } else {
    *inDestination->notFitted += inCount;
  }
}

boolean mem_empty_output_buffer(j_compress_ptr inInfo) {
  memory_destination_mgr* destination = reinterpret_cast<memory_destination_mgr*>(inInfo->dest);
  FlushBuffered(destination, kIoBufferBytes);
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = kIoBufferBytes;
  return TRUE;
}

void mem_term_destination(j_compress_ptr inInfo) {
  memory_destination_mgr* destination = reinterpret_cast<memory_destination_mgr*>(inInfo->dest);
  const SInt64 count = kIoBufferBytes - static_cast<SInt64>(destination->pub.free_in_buffer);
  if (count > 0) FlushBuffered(destination, count);
}

void jpeg_memory_dest(j_compress_ptr inInfo, void* outData, SInt32 inCapacity,
                      SInt64* outNotFitted, SInt64* outWritten) {
  if (inInfo->dest == nullptr) {
    inInfo->dest = static_cast<jpeg_destination_mgr*>((*inInfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(inInfo), JPOOL_PERMANENT, sizeof(memory_destination_mgr)));
  }
  memory_destination_mgr* destination = reinterpret_cast<memory_destination_mgr*>(inInfo->dest);
  destination->pub.init_destination = mem_init_destination;
  destination->pub.empty_output_buffer = mem_empty_output_buffer;
  destination->pub.term_destination = mem_term_destination;
  destination->output = static_cast<JOCTET*>(outData);
  destination->offset = 0;
  destination->capacity = inCapacity > 0 ? inCapacity : 0;
  destination->notFitted = outNotFitted;
  destination->written = outWritten;
  destination->buffer = nullptr;
}

void InstallErrorManager(j_common_ptr inInfo, jpeg_error_mgr* inManager) {
  inInfo->err = jpeg_std_error(inManager);
  inManager->error_exit = JpegErrorExit;
  inManager->output_message = JpegOutputMessage;
}

// ---- Counting memory manager: the manager's own methods, with every block accounted ----

CountedMemory& CountsOf(j_common_ptr inInfo) {
  return reinterpret_cast<JpegDecodeContext*>(inInfo)->memory;
}

void Hold(j_common_ptr inInfo, int inPool, SInt64 inBytes) {
  if (inPool >= 0 && inPool < JPOOL_NUMPOOLS) CountsOf(inInfo).held[inPool] += inBytes;
  CountCodecMemory(inBytes);
}

void* counted_alloc_small(j_common_ptr inInfo, int inPool, size_t inBytes) {
  void* const block = (*CountsOf(inInfo).allocSmall)(inInfo, inPool, inBytes);
  Hold(inInfo, inPool, static_cast<SInt64>(inBytes));
  return block;
}

void* counted_alloc_large(j_common_ptr inInfo, int inPool, size_t inBytes) {
  void* const block = (*CountsOf(inInfo).allocLarge)(inInfo, inPool, inBytes);
  Hold(inInfo, inPool, static_cast<SInt64>(inBytes));
  return block;
}

SInt64 ArrayBytes(JDIMENSION inPerRow, JDIMENSION inRows, size_t inElement, size_t inRowPointer) {
  return static_cast<SInt64>(inPerRow) * inRows * static_cast<SInt64>(inElement) +
         static_cast<SInt64>(inRows) * static_cast<SInt64>(inRowPointer);
}

JSAMPARRAY counted_alloc_sarray(j_common_ptr inInfo, int inPool, JDIMENSION inPerRow,
                                JDIMENSION inRows) {
  JSAMPARRAY const array = (*CountsOf(inInfo).allocSarray)(inInfo, inPool, inPerRow, inRows);
  Hold(inInfo, inPool, ArrayBytes(inPerRow, inRows, sizeof(JSAMPLE), sizeof(JSAMPROW)));
  return array;
}

JBLOCKARRAY counted_alloc_barray(j_common_ptr inInfo, int inPool, JDIMENSION inPerRow,
                                 JDIMENSION inRows) {
  JBLOCKARRAY const array = (*CountsOf(inInfo).allocBarray)(inInfo, inPool, inPerRow, inRows);
  Hold(inInfo, inPool, ArrayBytes(inPerRow, inRows, sizeof(JBLOCK), sizeof(JBLOCKROW)));
  return array;
}

jvirt_sarray_ptr counted_request_virt_sarray(j_common_ptr inInfo, int inPool, boolean inZero,
                                             JDIMENSION inPerRow, JDIMENSION inRows,
                                             JDIMENSION inAccess) {
  jvirt_sarray_ptr const array =
      (*CountsOf(inInfo).requestVirtSarray)(inInfo, inPool, inZero, inPerRow, inRows, inAccess);
  CountsOf(inInfo).requestedVirtual += ArrayBytes(inPerRow, inRows, sizeof(JSAMPLE), sizeof(JSAMPROW));
  return array;
}

jvirt_barray_ptr counted_request_virt_barray(j_common_ptr inInfo, int inPool, boolean inZero,
                                             JDIMENSION inPerRow, JDIMENSION inRows,
                                             JDIMENSION inAccess) {
  jvirt_barray_ptr const array =
      (*CountsOf(inInfo).requestVirtBarray)(inInfo, inPool, inZero, inPerRow, inRows, inAccess);
  CountsOf(inInfo).requestedVirtual += ArrayBytes(inPerRow, inRows, sizeof(JBLOCK), sizeof(JBLOCKROW));
  return array;
}

// Virtual arrays live in the image pool and take their memory here, all at once.
void counted_realize_virt_arrays(j_common_ptr inInfo) {
  CountedMemory& counts = CountsOf(inInfo);
  const SInt64 requested = counts.requestedVirtual;
  counts.requestedVirtual = 0;
  Hold(inInfo, JPOOL_IMAGE, requested);
  (*counts.realizeVirtArrays)(inInfo);
}

void counted_free_pool(j_common_ptr inInfo, int inPool) {
  CountedMemory& counts = CountsOf(inInfo);
  (*counts.freePool)(inInfo, inPool);
  if (inPool >= 0 && inPool < JPOOL_NUMPOOLS) {
    CountCodecMemory(-counts.held[inPool]);
    counts.held[inPool] = 0;
  }
}

void counted_self_destruct(j_common_ptr inInfo) {
  CountedMemory& counts = CountsOf(inInfo);
  (*counts.selfDestruct)(inInfo);
  for (SInt64& held : counts.held) {
    CountCodecMemory(-held);
    held = 0;
  }
}

// Puts the counting methods in front of a new decompressor's memory manager and caps what it may
// take; a request beyond the cap fails the decode with the library's own error.
void InstallCountedMemory(JpegDecodeContext* inContext) {
  jpeg_memory_mgr* const manager = inContext->decompressor.mem;
  CountedMemory& counts = inContext->memory;
  counts.allocSmall = manager->alloc_small;
  counts.allocLarge = manager->alloc_large;
  counts.allocSarray = manager->alloc_sarray;
  counts.allocBarray = manager->alloc_barray;
  counts.requestVirtSarray = manager->request_virt_sarray;
  counts.requestVirtBarray = manager->request_virt_barray;
  counts.realizeVirtArrays = manager->realize_virt_arrays;
  counts.freePool = manager->free_pool;
  counts.selfDestruct = manager->self_destruct;
  manager->alloc_small = counted_alloc_small;
  manager->alloc_large = counted_alloc_large;
  manager->alloc_sarray = counted_alloc_sarray;
  manager->alloc_barray = counted_alloc_barray;
  manager->request_virt_sarray = counted_request_virt_sarray;
  manager->request_virt_barray = counted_request_virt_barray;
  manager->realize_virt_arrays = counted_realize_virt_arrays;
  manager->free_pool = counted_free_pool;
  manager->self_destruct = counted_self_destruct;
  manager->max_memory_to_use = static_cast<long>(kMaxJpegMemory);  // NOLINT: libjpeg's type
}

// A warning fails the decode: the monitor, which libjpeg calls between its steps (every row of
// blocks while it takes in the scans of a multi-scan file, every scanline call), stops the decode
// at the first step after one instead of letting it absorb the rest of the file.
void StopAfterWarning(j_common_ptr inInfo) {
  JpegDecodeContext* const context = reinterpret_cast<JpegDecodeContext*>(inInfo);
  if (context->status != 0) std::longjmp(context->recoveryPoint, 1);
}

// What the marker walk finds: the start-of-scan markers (counting stops once more than the limit
// are found) and the bytes of entropy-coded data that follow them.
struct ScanSummary {
  SInt32 scans = 0;
  SInt64 entropyBytes = 0;
};

// Walks the markers of a file. Marker segments are passed over by their length; in entropy-coded
// data only a 0xFF followed by a byte other than 0 (a stuffed 0xFF) or a restart marker begins the
// next marker.
ScanSummary SummariseScans(const UInt8* inData, SInt64 inSize, SInt32 inLimit) {
  ScanSummary summary;
  SInt64 position = 2;  // after the start of image
  SInt64 scanStart = -1;  // where the entropy-coded data of the current scan began
  auto endScan = [&](SInt64 inEnd) {
    if (scanStart >= 0) summary.entropyBytes += inEnd - scanStart;
    scanStart = -1;
  };
  while (position + 1 < inSize) {
    if (inData[position] != 0xFF) {
      const void* next = std::memchr(inData + position, 0xFF, static_cast<size_t>(inSize - position));
      if (next == nullptr) break;
      position = static_cast<const UInt8*>(next) - inData;
      continue;
    }
    const UInt8 marker = inData[position + 1];
    if (marker == 0xFF) {  // a fill byte
      ++position;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      position += 2;
      continue;
    }
    endScan(position);
    if (marker == JPEG_EOI || position + 3 >= inSize) break;
    const SInt64 length = (static_cast<SInt64>(inData[position + 2]) << 8) | inData[position + 3];
    if (length < 2) break;
    position += 2 + length;
    if (marker == 0xDA) {
      if (++summary.scans > inLimit) break;
      scanStart = position < inSize ? position : inSize;
    }
  }
  endScan(inSize);
  return summary;
}

// The 8 x 8 blocks of every component of the frame.
SInt64 FrameBlocks(j_decompress_ptr inInfo) {
  SInt64 blocks = 0;
  for (int i = 0; i < inInfo->num_components; ++i) {
    const jpeg_component_info& component = inInfo->comp_info[i];
    blocks += static_cast<SInt64>(component.width_in_blocks) * component.height_in_blocks;
  }
  return blocks;
}

// Whether the entropy-coded data can hold the frame its header describes, when the frame needs
// more memory than any decode may take unproven (smaller frames are decoded and prove themselves
// as they go). Every 8 x 8 block of every component costs at least one bit of entropy-coded data:
// a header that claims more blocks than its scans have bits describes data that is not there.
bool FrameFitsItsData(j_decompress_ptr inInfo, SInt64 inEntropyBytes) {
  return FrameBlocks(inInfo) <= inEntropyBytes * 8;
}

// The memory a decode of the frame takes at once: the BGRA image and, for a file of several scans,
// the coefficients of every block, which libjpeg keeps until the last scan is in.
SInt64 FrameMemory(j_decompress_ptr inInfo, bool inMultiScan) {
  const SInt64 image = static_cast<SInt64>(inInfo->image_width) * inInfo->image_height * 4;
  return image + (inMultiScan ? FrameBlocks(inInfo) * static_cast<SInt64>(sizeof(JBLOCK)) : 0);
}

// CMYK samples (as Adobe writes them) to BGRA: each colour is the sample times K / 255.
void ConvertCmykRow(const JSAMPLE* inRow, UInt8* outLine, UInt32 inWidth) {
  for (UInt32 x = 0; x < inWidth; ++x) {
    const UInt32 c = inRow[0];
    const UInt32 m = inRow[1];
    const UInt32 y = inRow[2];
    const UInt32 k = inRow[3];
    outLine[0] = static_cast<UInt8>(y * k / 255);
    outLine[1] = static_cast<UInt8>(m * k / 255);
    outLine[2] = static_cast<UInt8>(c * k / 255);
    outLine[3] = 255;
    inRow += 4;
    outLine += 4;
  }
}

}  // namespace

void JpegErrorExit(jpeg_common_struct* inInfo) {
  LogLibraryMessage(inInfo, true);
  std::longjmp(*RecoveryPointOf(inInfo), 1);
}

void JpegOutputMessage(jpeg_common_struct* inInfo) {
  LogLibraryMessage(inInfo, false);
  MarkFailed(inInfo);
}

bool IsJpegData(const void* inData, SInt32 inDataSize) {
  if (inData == nullptr || inDataSize < 2) return false;
  const UInt8* bytes = static_cast<const UInt8*>(inData);
  return bytes[0] == 0xFF && bytes[1] == 0xD8;
}

SInt32 JpegReadHeader(const void* inData, SInt32 inDataSize, SInt32* outWidth, SInt32* outHeight,
                      SInt32* outPitch, void** outContext) {
  if (outContext != nullptr) *outContext = nullptr;
  if (!IsJpegData(inData, inDataSize) || outContext == nullptr) return -1;
  JpegDecodeContext* const context =
      static_cast<JpegDecodeContext*>(std::calloc(1, sizeof(JpegDecodeContext)));
  if (context == nullptr) return -1;
  context->status = 0;
  InstallErrorManager(reinterpret_cast<j_common_ptr>(&context->decompressor),
                      &context->errorManager);
  if (setjmp(context->recoveryPoint) != 0) {
    jpeg_destroy_decompress(&context->decompressor);
    std::free(context);
    return -1;
  }
  jpeg_CreateDecompress(&context->decompressor, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  InstallCountedMemory(context);
  context->progress.progress_monitor = StopAfterWarning;
  context->decompressor.progress = &context->progress;
  jpeg_memory_src(&context->decompressor, inData, inDataSize);
  jpeg_read_header(&context->decompressor, TRUE);
  // Both refusals come before anything of the image's size is allocated. Files that cannot
  // need more than the unproven bound and have one scan need no walk over their data.
  j_decompress_ptr const header = &context->decompressor;
  const bool multiScan = header->progressive_mode || header->comps_in_scan < header->num_components;
  const bool unproven = FrameMemory(header, multiScan) > kUnprovenDecodeBytes;
  bool refused = false;
  if (multiScan || unproven) {
    const ScanSummary summary =
        SummariseScans(static_cast<const UInt8*>(inData), inDataSize, kMaxJpegScans);
    if (summary.scans > kMaxJpegScans) {
      QOR_LOG_ERROR(kComponent, "JPEG file of more than %d scans", static_cast<int>(kMaxJpegScans));
      refused = true;
    } else if (unproven && !FrameFitsItsData(header, summary.entropyBytes)) {
      QOR_LOG_ERROR(kComponent,
                    "JPEG frame of %u x %u is larger than its %lld bytes of scan data can hold",
                    static_cast<unsigned>(header->image_width),
                    static_cast<unsigned>(header->image_height),
                    static_cast<long long>(summary.entropyBytes));
      refused = true;
    }
  }
  if (refused) {
    jpeg_destroy_decompress(&context->decompressor);
    std::free(context);
    return -1;
  }
  context->decompressor.quantize_colors = FALSE;
  // CMYK and YCCK files come out as CMYK samples and are converted by us; libjpeg brings every
  // other file (YCbCr, grey, RGB) straight to BGRA with alpha 255.
  const J_COLOR_SPACE space = context->decompressor.jpeg_color_space;
  context->decompressor.out_color_space =
      (space == JCS_CMYK || space == JCS_YCCK) ? JCS_CMYK : JCS_EXT_BGRA;
  const SInt64 width = context->decompressor.image_width;
  const SInt64 height = context->decompressor.image_height;
  if (width * 4 > std::numeric_limits<SInt32>::max() ||
      height > std::numeric_limits<SInt32>::max()) {
    jpeg_destroy_decompress(&context->decompressor);
    std::free(context);
    return -1;
  }
  if (outWidth != nullptr) *outWidth = static_cast<SInt32>(width);
  if (outHeight != nullptr) *outHeight = static_cast<SInt32>(height);
  if (outPitch != nullptr) *outPitch = static_cast<SInt32>(width * 4);
  *outContext = context;
  return context->status;
}

SInt32 JpegDecodeImage(const void* inData, SInt32 inDataSize, UInt8* outPixels,
                       SInt32 inBufferBytes, void* inContext) {
  if (!IsJpegData(inData, inDataSize) || inContext == nullptr || outPixels == nullptr) return -1;
  JpegDecodeContext* const context = static_cast<JpegDecodeContext*>(inContext);
  j_decompress_ptr const decompressor = &context->decompressor;
  if (setjmp(context->recoveryPoint) != 0) return -1;
  if (!jpeg_start_decompress(decompressor) || context->status != 0) return -1;
  const JDIMENSION width = decompressor->output_width;
  const JDIMENSION height = decompressor->output_height;
  const SInt64 pitch = static_cast<SInt64>(width) * 4;
  if (pitch * height > inBufferBytes) return -2;
  const bool cmyk = decompressor->out_color_space == JCS_CMYK;
  JSAMPARRAY cmykRow = nullptr;
  if (cmyk) {
    cmykRow = (*decompressor->mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(decompressor), JPOOL_IMAGE,
        width * static_cast<JDIMENSION>(decompressor->output_components), 1);
  }
  // Scanline r (0 = the top of the picture) becomes line height - 1 - r. A warning fails the
  // decode, so the loop stops at the first one.
  while (decompressor->output_scanline < height && context->status == 0) {
    const JDIMENSION r = decompressor->output_scanline;
    UInt8* line = outPixels + static_cast<SInt64>(height - 1 - r) * pitch;
    JSAMPROW row = cmyk ? cmykRow[0] : line;
    if (jpeg_read_scanlines(decompressor, &row, 1) != 1) break;
    if (cmyk) ConvertCmykRow(cmykRow[0], line, width);
  }
  if (decompressor->output_scanline < height || context->status != 0) {
    jpeg_destroy_decompress(decompressor);
    return -1;
  }
  const boolean finished = jpeg_finish_decompress(decompressor);
  jpeg_destroy_decompress(decompressor);
  return (finished && context->status == 0) ? 0 : -1;
}

void JpegFreeContext(void** inOutContext) {
  if (inOutContext == nullptr || *inOutContext == nullptr) return;
  JpegDecodeContext* context = static_cast<JpegDecodeContext*>(*inOutContext);
  // Destroying twice is harmless: a destroyed decompressor holds no memory manager.
  jpeg_destroy_decompress(&context->decompressor);
  std::free(context);
  *inOutContext = nullptr;
}

SInt32 JpegEncodeImage(const UInt8* inPixels, SInt32 inWidth, SInt32 inHeight, SInt32 inPitch,
                       SInt32 inQuality, void* outData, SInt32 inCapacity, SInt32* outWritten) {
  if (outWritten != nullptr) *outWritten = 0;
  if (inPixels == nullptr || inWidth < 1 || inHeight < 1 ||
      static_cast<SInt64>(inPitch) < static_cast<SInt64>(inWidth) * 4 || outData == nullptr ||
      inCapacity < 0) {
    return -1;
  }
  JSAMPLE* const row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(inWidth) * 3 + 1));
  if (row == nullptr) return -1;
  JpegEncodeContext* const context =
      static_cast<JpegEncodeContext*>(std::calloc(1, sizeof(JpegEncodeContext)));
  if (context == nullptr) {
    std::free(row);
    return -1;
  }
  j_compress_ptr const compressor = &context->compressor;
  InstallErrorManager(reinterpret_cast<j_common_ptr>(compressor), &context->errorManager);
  if (setjmp(context->recoveryPoint) != 0) {
    jpeg_destroy_compress(compressor);
    std::free(row);
    std::free(context);
    return -1;
  }
  jpeg_CreateCompress(compressor, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  jpeg_memory_dest(compressor, outData, inCapacity, &context->notFitted, &context->written);
  compressor->image_width = static_cast<JDIMENSION>(inWidth);
  compressor->image_height = static_cast<JDIMENSION>(inHeight);
  compressor->input_components = 3;
  compressor->in_color_space = JCS_RGB;
  jpeg_set_defaults(compressor);
  jpeg_set_quality(compressor, inQuality, TRUE);
  jpeg_start_compress(compressor, TRUE);
  // The top of the picture (the last image line) is the first scanline.
  while (compressor->next_scanline < compressor->image_height) {
    const SInt64 line = static_cast<SInt64>(inHeight) - 1 - compressor->next_scanline;
    const UInt8* pixel = inPixels + line * inPitch;
    JSAMPLE* sample = row;
    for (SInt32 x = 0; x < inWidth; ++x) {
      sample[0] = pixel[2];
      sample[1] = pixel[1];
      sample[2] = pixel[0];
      sample += 3;
      pixel += 4;
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(compressor, rows, 1);
  }
  jpeg_finish_compress(compressor);
  std::free(row);
  jpeg_destroy_compress(compressor);
  const SInt64 written = context->written;
  const SInt64 notFitted = context->notFitted;
  std::free(context);
  if (outWritten != nullptr) *outWritten = static_cast<SInt32>(written);
  if (notFitted <= 0) return 0;
  return notFitted > std::numeric_limits<SInt32>::max() ? std::numeric_limits<SInt32>::max()
                                                        : static_cast<SInt32>(notFitted);
}

}  // namespace ImageEncoding
}  // namespace QOR
