// Decoding photo-like 12 and 24 MP images through DecodeImage (format detected), each against the
// library it wraps used directly: JPEG against libjpeg-turbo decoding straight to BGRA, PNG
// against libpng with the same transformations and no blend, BMP against a memcpy of its pixel
// bytes (24-bit also beside a memcpy of its decoded size). Compare the times of a pair within one
// run. Then the hostile files of the tests, each
// refused: the time of a refusal and the decode's peak memory (pixels and the libraries' blocks).
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

// clang-format off: jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// clang-format on

#include "CodecMemory.h"
#include "CodecRegistry.h"
#include "ImageFileBuilder.h"

namespace {

using QOR::Test::Bytes;

struct Size {
  int width;
  int height;
};
const Size kSizes[] = {{4000, 3000}, {6000, 4000}};

// File treats the kinds in three groups: the first two become JPEGs, the next two PNGs, and the
// remaining ones fall into its last branch as BMPs. A new kind added without its own test there
// would therefore be built as a 24-bit BMP.
enum Kind { kJpegBaseline, kJpegProgressive, kPngRgb, kPngRgba, kBmp32, kBmp24 };

// The encoded files, made once per size and kind at first use.
const Bytes& File(Kind inKind, int inSize) {
  // std::map never moves its elements, so a reference returned for one row stays valid while later
  // rows add more files.
  static std::map<std::pair<int, int>, Bytes> files;
  const auto key = std::make_pair(static_cast<int>(inKind), inSize);
  auto found = files.find(key);
  if (found != files.end()) return found->second;
  const Size size = kSizes[inSize];
  Bytes file;
  if (inKind == kJpegBaseline || inKind == kJpegProgressive) {
    const QOR::Test::Picture picture = QOR::Test::MakePhotoLikePicture(size.width, size.height, 3, 11);
    QOR::Test::JpegOptions layout;
    layout.quality = 90;
    layout.progressive = inKind == kJpegProgressive;
    file = QOR::Test::BuildJpeg(picture, layout);
  } else if (inKind == kPngRgb || inKind == kPngRgba) {
    const int channels = inKind == kPngRgb ? 3 : 4;
    const QOR::Test::Picture picture =
        QOR::Test::MakePhotoLikePicture(size.width, size.height, channels, 5);
    QOR::Test::PngLayout layout;
    layout.width = size.width;
    layout.height = size.height;
    layout.colorType = channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    layout.samples.assign(picture.samples.begin(), picture.samples.end());
    layout.compressionLevel = 3;
    file = QOR::Test::BuildPng(layout);
  } else {
    const QOR::Test::Picture picture = QOR::Test::MakePhotoLikePicture(size.width, size.height, 4, 3);
    QOR::Test::BmpLayout layout;
    layout.width = size.width;
    layout.height = size.height;
    layout.bitsPerPixel = inKind == kBmp32 ? 32 : 24;
    // File row r takes picture row height - 1 - r, so with 3000 rows r = 0 reads row 2999. The
    // first and third samples change places. The lambda holds picture and size by reference, so
    // BuildBmp has to run inside this block.
    layout.pixel = [&picture, &size](QOR::SInt32 x, QOR::SInt32 r) {
      const QOR::UInt8* s = picture.At(x, size.height - 1 - r);
      return std::array<QOR::UInt8, 4>{s[2], s[1], s[0], s[3]};
    };
    file = QOR::Test::BuildBmp(layout);
  }
  // Stopping here keeps a failed build from being cached and then timed as an empty input.
  if (file.empty()) std::abort();
  return files.emplace(key, std::move(file)).first->second;
}

void DecodeImageBench(benchmark::State& state, Kind inKind) {
  const Bytes& file = File(inKind, static_cast<int>(state.range(0)));
  // Declared outside the loop, so all passes decode into the same object, just as the direct
  // benches keep their vectors across passes.
  QOR::ImageBGRA32 image;
  for (auto _ : state) {
    const QOR::QorError result = QOR::ImageEncoding::DecodeImage(
        image, file.data(), static_cast<QOR::SInt32>(file.size()), 0, nullptr);
    if (result != QOR::kQorError_NoError) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.GetPixels());
  }
  // The rate counts decoded bytes, not file bytes. The direct rows count pixels.size(), which is
  // 4000 * 3000 * 4 = 48,000,000 for the smaller size.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.GetPitch()) *
                          image.GetHeight());
}

// ---- libjpeg-turbo used directly: JCS_EXT_BGRA, one scanline a call into the flipped line ----

struct DirectJpegError {
  // Has to stay the first member: libjpeg hands back only a jpeg_error_mgr pointer, and
  // DirectJpegErrorExit casts it to the whole struct to reach jump.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it, so the handler jumps back to the setjmp
// in DirectJpegDecode, which then sees the value 1.
void DirectJpegErrorExit(j_common_ptr inInfo) {
  std::longjmp(reinterpret_cast<DirectJpegError*>(inInfo->err)->jump, 1);
}

bool DirectJpegDecode(const Bytes* inFile, std::vector<unsigned char>* outPixels) {
  jpeg_decompress_struct decompressor;
  DirectJpegError error;
  decompressor.err = jpeg_std_error(&error.manager);
  // Set after jpeg_std_error, which fills in every handler and would overwrite this one with the
  // default that ends the process.
  error.manager.error_exit = DirectJpegErrorExit;
  // A fatal error in the calls below comes back here, and destroying the decompressor frees the
  // library's blocks on that path too. The pixel vector belongs to the caller, so the jump skips
  // no destructor of a local.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&decompressor);
    return false;
  }
  jpeg_create_decompress(&decompressor);
  jpeg_mem_src(&decompressor, inFile->data(), static_cast<unsigned long>(inFile->size()));  // NOLINT
  jpeg_read_header(&decompressor, TRUE);
  // Goes between the two calls around it: reading the header sets a default output colour space,
  // and starting the decompression fixes the conversion.
  decompressor.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&decompressor);
  const size_t pitch = static_cast<size_t>(decompressor.output_width) * 4;
  const JDIMENSION height = decompressor.output_height;
  // The vector only grows, so the first pass pays for the allocation and later passes over the
  // same file reuse it.
  if (outPixels->size() < pitch * height) outPixels->resize(pitch * height);
  while (decompressor.output_scanline < height) {
    JSAMPROW row = outPixels->data() + (height - 1 - decompressor.output_scanline) * pitch;
    jpeg_read_scanlines(&decompressor, &row, 1);
  }
  jpeg_finish_decompress(&decompressor);
  jpeg_destroy_decompress(&decompressor);
  return true;
}

void DirectJpegBench(benchmark::State& state, Kind inKind) {
  const Bytes& file = File(inKind, static_cast<int>(state.range(0)));
  std::vector<unsigned char> pixels;
  for (auto _ : state) {
    if (!DirectJpegDecode(&file, &pixels)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}

// ---- libpng used directly: the decoder's transformations, no blend ----

struct DirectPngRead {
  // A cursor over the encoded file in memory. It doesn't own the bytes, so the file must outlive
  // the decode; position never passes size.
  const unsigned char* data;
  size_t size;
  size_t position;
};

void DirectPngReadCallback(png_structp inRead, png_bytep outBytes, size_t inLength) {
  DirectPngRead* state = static_cast<DirectPngRead*>(png_get_io_ptr(inRead));
  // Because position stays at or below size, the unsigned subtraction can't wrap. With size 100
  // and position 90, a request for 12 bytes finds 10 left and fails. png_error doesn't return, so
  // the memcpy is not reached.
  if (state->size - state->position < inLength) png_error(inRead, "end of data");
  std::memcpy(outBytes, state->data + state->position, inLength);
  state->position += inLength;
}

bool DirectPngDecode(const Bytes* inFile, std::vector<unsigned char>* outPixels,
                     std::vector<png_bytep>* outRows) {
  png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(read);
  DirectPngRead state = {inFile->data(), inFile->size(), 0};
  // With no error handlers given, libpng's own handler jumps here. Pixels and row pointers live in
  // the caller's vectors, so leaving by a jump loses neither, and the next pass can reuse them.
  if (setjmp(png_jmpbuf(read)) != 0) {
    png_destroy_read_struct(&read, &info, nullptr);
    return false;
  }
  png_set_read_fn(read, &state, DirectPngReadCallback);
  png_read_info(read, info);
  const png_uint_32 width = png_get_image_width(read, info);
  const png_uint_32 height = png_get_image_height(read, info);
  const int colorType = png_get_color_type(read, info);
  if (png_get_valid(read, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(read);
  png_set_palette_to_rgb(read);
  if (png_get_bit_depth(read, info) == 16) png_set_strip_16(read);
  png_set_bgr(read);
  // colorType still describes the file as stored. An RGB file gets a fourth byte of 255 after its
  // three colours, while RGBA already has four, so both fill the width * 4 pitch used below.
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0) png_set_filler(read, 255, PNG_FILLER_AFTER);
  png_set_interlace_handling(read);
  // Every transformation has to be requested before this call, which settles the row layout that
  // png_read_image then writes.
  png_read_update_info(read, info);
  const size_t pitch = static_cast<size_t>(width) * 4;
  if (outPixels->size() < pitch * height) outPixels->resize(pitch * height);
  outRows->resize(height);
  // The table is in file order but points into the buffer from its end: with 3000 rows, entry 2999
  // is the start of the buffer and entry 0 its last line. The image thus comes out flipped like
  // the JPEG one.
  for (png_uint_32 r = 0; r < height; ++r) (*outRows)[height - 1 - r] = outPixels->data() + r * pitch;
  png_read_image(read, outRows->data());
  png_read_end(read, nullptr);
  png_destroy_read_struct(&read, &info, nullptr);
  return true;
}

void DirectPngBench(benchmark::State& state, Kind inKind) {
  const Bytes& file = File(inKind, static_cast<int>(state.range(0)));
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
  for (auto _ : state) {
    if (!DirectPngDecode(&file, &pixels, &rows)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
}

// ---- BMP against a memcpy of the file's pixel bytes ----

void MemcpyPixelBytesBench(benchmark::State& state, Kind inKind) {
  const Bytes& file = File(inKind, static_cast<int>(state.range(0)));
  // Everything from offset 54 to the end counts as pixels. At 4000 x 3000 in 24 bits a row is
  // 12,000 bytes, already a multiple of 4, which gives 36,000,000 bytes without padding.
  const size_t bytes = file.size() - 54;
  std::vector<unsigned char> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), file.data() + 54, bytes);
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the copied bytes are read, so it can't drop the memcpy as a store
    // nobody uses.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// For information: a 24-bit decode writes 4 bytes for every 3 it reads, so a memcpy of the
// decoded size shows what the memory allows. Its rate is counted in the file's pixel bytes, like
// the rows it is set beside, so rates compare as times do.
void MemcpyDecodedBytesBench(benchmark::State& state, Kind inKind) {
  const Bytes& file = File(inKind, static_cast<int>(state.range(0)));
  const Size size = kSizes[state.range(0)];
  const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4;
  // Both vectors are written in full here, so the first touch of their memory falls outside the
  // timed loop.
  std::vector<unsigned char> in(bytes, 0x5A);
  std::vector<unsigned char> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size() - 54));
}

// Makes the same DecodeImage call as DecodeImageBench but counts input bytes: 36,000,000 instead
// of 48,000,000 for a 24-bit 4000 x 3000 image.
void BmpDecodeBench(benchmark::State& state, Kind inKind) {
  const Bytes& file = File(inKind, static_cast<int>(state.range(0)));
  QOR::ImageBGRA32 image;
  for (auto _ : state) {
    const QOR::QorError result = QOR::ImageEncoding::DecodeImage(
        image, file.data(), static_cast<QOR::SInt32>(file.size()), 0, nullptr);
    if (result != QOR::kQorError_NoError) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.GetPixels());
    benchmark::ClobberMemory();
  }
  // The same byte count as the memcpy it is compared with: the file's pixel bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size() - 54));
}

// The kind serves both as the row's name and as the argument passed on. Args 0 and 1 are indexes
// into kSizes, so a size added there is run only once it has an Arg here.
#define QOR_IMAGE_BENCH(function, kind)                                              \
  BENCHMARK_CAPTURE(function, kind, kind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond) \
      ->UseRealTime()

// ---- Hostile files ----

struct HostileFile {
  const char* name;
  Bytes bytes;
};

const std::vector<HostileFile>& HostileFiles() {
  using QOR::Test::JpegColour;
  // Built on the first call, which HostileDecodeBench makes before its loop, so building isn't
  // timed. The position in this list is the benchmark's argument.
  static const std::vector<HostileFile> files = [] {
    QOR::Test::PngLayout small;
    return std::vector<HostileFile>{
        {"png_tEXt_claiming_2GB", QOR::Test::BuildPngChunkBomb("tEXt")},
        {"png_zTXt_claiming_2GB", QOR::Test::BuildPngChunkBomb("zTXt")},
        {"png_claiming_30000x30000", QOR::Test::PatchPngSize(QOR::Test::BuildPng(small), 30000, 30000)},
        {"jpeg_progressive_claiming_16383x16383",
         QOR::Test::BuildJpegFrameBomb(JpegColour::kYCbCr, true, 16383, 16383)},
        {"jpeg_progressive_cmyk_claiming_16384x16384",
         QOR::Test::BuildJpegFrameBomb(JpegColour::kCmyk, true, 16384, 16384)},
        {"jpeg_baseline_claiming_16000x16000",
         QOR::Test::BuildJpegFrameBomb(JpegColour::kYCbCr, false, 16000, 16000)},
        {"jpeg_8000x8000_5000_empty_scans", QOR::Test::BuildJpegScanBomb(8000, 8000, 5000, 0)},
        {"jpeg_8000x8000_1000_empty_scans", QOR::Test::BuildJpegScanBomb(8000, 8000, 1000, 0)},
        {"jpeg_8000x8000_5000_scans_of_26_bytes", QOR::Test::BuildJpegScanBomb(8000, 8000, 5000, 26)},
        {"jpeg_2000x2000_400_refinement_scans", QOR::Test::BuildJpegScanBomb(2000, 2000, 400, 26)},
        {"bmp_0x2114125841_in_60_bytes", QOR::Test::BuildBmpWithoutPixels(0, 2114125841)},
    };
  }();
  return files;
}

void HostileDecodeBench(benchmark::State& state) {
  const HostileFile& file = HostileFiles()[static_cast<size_t>(state.range(0))];
  state.SetLabel(file.name);
  int64_t peak = 0;
  for (auto _ : state) {
    // A new counter for each pass keeps one pass's peak out of the next. This set-up is inside the
    // timed loop and so is part of the reported time.
    QOR::ImageEncoding::CodecMemoryCounter counter;
    QOR::ImageEncoding::SetCodecMemoryCounter(&counter);
    QOR::Test::PixelAllocations::Reset();
    QOR::ImageBGRA32 image(QOR::Test::CountingPixelAllocator);
    const QOR::QorError result = QOR::ImageEncoding::DecodeImage(
        image, file.bytes.data(), static_cast<QOR::SInt32>(file.bytes.size()), 0, nullptr);
    // Detached before counter goes out of scope at the end of the pass; otherwise the codecs would
    // keep a pointer to a dead object.
    QOR::ImageEncoding::SetCodecMemoryCounter(nullptr);
    // Only this one error counts as a refusal: a successful decode or any other error marks the
    // row as failed.
    if (result != QOR::kQorError_InvalidData) state.SkipWithError("not refused with 8");
    // Adds two highs that are recorded separately, the libraries' blocks and the image's pixels.
    // The row reports the largest sum of its passes, not an average.
    const int64_t held =
        counter.peak + static_cast<int64_t>(QOR::Test::PixelAllocations::LargestBytes());
    if (held > peak) peak = held;
  }
  state.counters["file_bytes"] = static_cast<double>(file.bytes.size());
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

QOR_IMAGE_BENCH(DecodeImageBench, kJpegBaseline);
QOR_IMAGE_BENCH(DirectJpegBench, kJpegBaseline);
QOR_IMAGE_BENCH(DecodeImageBench, kJpegProgressive);
QOR_IMAGE_BENCH(DirectJpegBench, kJpegProgressive);
QOR_IMAGE_BENCH(DecodeImageBench, kPngRgb);
QOR_IMAGE_BENCH(DirectPngBench, kPngRgb);
QOR_IMAGE_BENCH(DecodeImageBench, kPngRgba);
QOR_IMAGE_BENCH(DirectPngBench, kPngRgba);
QOR_IMAGE_BENCH(BmpDecodeBench, kBmp32);
QOR_IMAGE_BENCH(MemcpyPixelBytesBench, kBmp32);
QOR_IMAGE_BENCH(BmpDecodeBench, kBmp24);
QOR_IMAGE_BENCH(MemcpyPixelBytesBench, kBmp24);
// Only the 24-bit kind needs this row: at 32 bits the file's pixel bytes and the decoded size are
// equal, so MemcpyPixelBytesBench already covers it.
QOR_IMAGE_BENCH(MemcpyDecodedBytesBench, kBmp24);
// Covers indexes 0 to 10, the eleven entries of HostileFiles. The range has to change with the
// list: too short leaves files out, too long reads past its end.
BENCHMARK(HostileDecodeBench)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
