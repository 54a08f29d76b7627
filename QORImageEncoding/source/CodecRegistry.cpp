/*
 * Holds the process's decoders and encoders by name and routes detection, decoding and size
 * requests to them. The public free functions work on two registries that GetRegistries builds on
 * first use. A decode from a file reads it whole into memory and then joins the in-memory path,
 * which settles the format, fetches the decoder under a shared lock and runs it after that lock is
 * released. Detection differs: it questions the decoders while the lock is still held.
 */
#include "CodecRegistry.h"

#include <mutex>

#include "BmpCodec.h"
#include "ByteBuffer.h"
#include "CompressedImageDecoder.h"
#include "FileStream.h"
#include "JpegCodec.h"
#include "PngDecoder.h"

namespace QOR {
namespace ImageEncoding {
namespace {

// DetectFileFormat looks at this many leading bytes of a file.
constexpr SInt32 kDetectionBytes = 16;

// Reads up to inCount bytes, looping over short reads; answers the bytes read, or -1 when a read
// fails.
SInt64 ReadFully(FileStream& inStream, UInt8* outBytes, SInt64 inCount) {
  SInt64 total = 0;
  while (total < inCount) {
    SInt64 chunk = inCount - total;
    if (chunk > FileStream::kMaxReadCount) chunk = FileStream::kMaxReadCount;
    SInt64 got = 0;
    const QorError result = inStream.read(outBytes + total, chunk, &got);
    // A successful read of no bytes counts as the end too, otherwise the loop would spin; the
    // caller sees a total below inCount.
    if (result == kQorError_EndOfFile || (result == kQorError_NoError && got <= 0)) break;
    if (result != kQorError_NoError) return -1;
    total += got;
  }
  return total;
}

// The flag is written only while the registries are being made, so later reads need no lock.
struct Registries {
  DecoderRegistry decoders;
  EncoderRegistry encoders;
  bool defaultsRegistered = false;
};

// Made once, on first use, with the built-in codecs; never destroyed.
Registries& GetRegistries() {
  // Threads arriving together wait for one initialiser. The registration calls get the registries
  // through made, because calling GetRegistries from in here would re-enter the unfinished static.
  static Registries* const registries = [] {
    Registries* made = new Registries;
    // Every registration runs, also after one failed.
    bool all = RegisterBmpCodecs(made->decoders, made->encoders);
    // The call stands left of && so that a false value in all cannot skip it.
    all = RegisterJpegCodecs(made->decoders, made->encoders) && all;
    all = RegisterPngCodecs(made->decoders) && all;
    made->defaultsRegistered = all;
    return made;
  }();
  return *registries;
}

// The codecs are registered when the library loads; the registries do not depend on it.
[[maybe_unused]] const bool gDefaultCodecsRegistered = RegisterDefaultCodecs();

}  // namespace

// The map and the name list change under one exclusive lock, so a reader finds a codec for each
// listed name.
template <typename Codec>
QorError CodecRegistry<Codec>::Register(const UTF8String& inName, std::shared_ptr<Codec> inCodec) {
  if (inName.empty() || !inCodec) return kQorError_InvalidParameter;
  std::unique_lock<std::shared_mutex> lock(mLock);
  if (mCodecs.find(inName) != mCodecs.end()) return kQorError_InvalidParameter;
  mCodecs.emplace(inName, std::move(inCodec));
  mNames.push_back(inName);
  return kQorError_NoError;
}

// The shared pointer is copied under the lock, so the caller may use the codec after the lock is
// gone. A miss clears outCodec, leaving no earlier codec in it.
template <typename Codec>
QorError CodecRegistry<Codec>::Find(const UTF8String& inName,
                                    std::shared_ptr<Codec>& outCodec) const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  const auto found = mCodecs.find(inName);
  if (found == mCodecs.end()) {
    outCodec.reset();
    return kQorError_InvalidParameter;
  }
  outCodec = found->second;
  return kQorError_NoError;
}

template <typename Codec>
std::list<UTF8String> CodecRegistry<Codec>::GetNames() const {
  std::shared_lock<std::shared_mutex> lock(mLock);
  return mNames;
}

// Walks mNames because the map is sorted by name: a decoder added later as "aaa" would come first
// in the map but is asked last here. CanDecode runs under the shared lock, so it must not register
// a codec in this registry.
template <>
SInt32 DecoderRegistry::DetectFormat(const void* inData, SInt32 inDataSize) const {
  if (inData == nullptr || inDataSize < 1) return kImageFormat_Unknown;
  std::shared_lock<std::shared_mutex> lock(mLock);
  for (const UTF8String& name : mNames) {
    const auto found = mCodecs.find(name);
    if (found != mCodecs.end() && found->second->CanDecode(inData, inDataSize)) {
      return GetFormatFromName(name);
    }
  }
  return kImageFormat_Unknown;
}

template <>
SInt32 DecoderRegistry::DetectFileFormat(const char* inPath) const {
  if (inPath == nullptr || !FileStream::Exists(inPath) || FileStream::IsFolder(inPath)) {
    return kImageFormat_Unknown;
  }
  FileStream stream;
  stream.open(inPath, FileStream::In | FileStream::Binary);
  if (!stream.is_open()) return kImageFormat_Unknown;
  UInt8 bytes[kDetectionBytes];
  if (ReadFully(stream, bytes, kDetectionBytes) != kDetectionBytes) return kImageFormat_Unknown;
  return DetectFormat(bytes, kDetectionBytes);
}

// The order of the checks decides the error. Null data with format 0 fails detection and gives
// kQorError_UnsupportedFormat, while null data with the format of a registered decoder gets past
// the lookup and gives kQorError_InvalidParameter.
template <>
QorError DecoderRegistry::DecodeImage(ImageBGRA32& outImage, const void* inData,
                                      SInt32 inDataSize, SInt32 inFormat,
                                      UTF8String* outErrorText) const {
  SInt32 format = inFormat;
  if (format == kImageFormat_Unknown) {
    format = DetectFormat(inData, inDataSize);
    if (format == kImageFormat_Unknown) return kQorError_UnsupportedFormat;
  }
  std::shared_ptr<ImageDecoder> decoder;
  if (format < kImageFormat_Unknown || format > kImageFormat_Bmp ||
      Find(GetFormatName(format), decoder) != kQorError_NoError) {
    return kQorError_NoDecoder;
  }
  if (inData == nullptr || inDataSize < 1 || inDataSize > kMaxImageBytes) {
    return kQorError_InvalidParameter;
  }
  // The registry's lock is not held here: the decoder is kept alive by its shared pointer.
  return decoder->Decode(inData, inDataSize, outImage, outErrorText);
}

template <>
QorError DecoderRegistry::DecodeImageFile(ImageBGRA32& outImage, const char* inPath,
                                          SInt32 inFormat) const {
  if (inPath == nullptr) return kQorError_InvalidParameter;
  if (!FileStream::Exists(inPath) || FileStream::IsFolder(inPath)) return kQorError_FileNotFound;
  FileStream stream;
  stream.open(inPath, FileStream::In | FileStream::Binary);
  if (!stream.is_open()) return kQorError_Failure;
  const QorError seek = stream.seekg(0, FileStream::SeekEnd);
  if (seek != kQorError_NoError) return seek;
  const SInt64 size = stream.tellg();
  if (size < 1) return kQorError_InvalidData;
  // This limit comes before the casts below: 1 GiB is 1073741824, which fits in SInt32.
  if (size > kMaxImageBytes) return kQorError_InvalidParameter;
  if (stream.seekg(0, FileStream::SeekBeg) != kQorError_NoError) return kQorError_InvalidData;
  ByteBuffer buffer;
  if (buffer.Allocate(static_cast<SInt32>(size)) != kQorError_NoError ||
      buffer.SetSize(static_cast<SInt32>(size)) != kQorError_NoError) {
    return kQorError_OutOfMemory;
  }
  // A file that shrank after it was measured gives a short count and is refused here.
  if (ReadFully(stream, buffer.GetData(), size) != size) return kQorError_InvalidData;
  stream.close();
  return DecodeImage(outImage, buffer.GetData(), static_cast<SInt32>(size), inFormat, nullptr);
}

// The member templates are defined in this file, so other files link against these two
// instantiations. The detection and decode methods have no general definition, so the encoder
// registry gets none.
template class CodecRegistry<ImageDecoder>;
template class CodecRegistry<ImageEncoder>;

DecoderRegistry& GetDecoderRegistry() { return GetRegistries().decoders; }
EncoderRegistry& GetEncoderRegistry() { return GetRegistries().encoders; }

QorError RegisterDecoder(SInt32 inFormat, std::shared_ptr<ImageDecoder> inDecoder) {
  if (inFormat == kImageFormat_Unknown) return kQorError_InvalidParameter;
  return GetDecoderRegistry().Register(GetFormatName(inFormat), std::move(inDecoder));
}

QorError RegisterEncoder(SInt32 inFormat, std::shared_ptr<ImageEncoder> inEncoder) {
  if (inFormat == kImageFormat_Unknown) return kQorError_InvalidParameter;
  return GetEncoderRegistry().Register(GetFormatName(inFormat), std::move(inEncoder));
}

// The first call does the registering; later ones return the stored result, and a failure is not
// retried.
bool RegisterDefaultCodecs() { return GetRegistries().defaultsRegistered; }

SInt32 DetectFileFormat(const char* inPath) { return GetDecoderRegistry().DetectFileFormat(inPath); }

SInt32 DetectFormat(const void* inData, SInt32 inDataSize) {
  return GetDecoderRegistry().DetectFormat(inData, inDataSize);
}

QorError DecodeImageFile(ImageBGRA32& outImage, const char* inPath, SInt32 inFormat) {
  return GetDecoderRegistry().DecodeImageFile(outImage, inPath, inFormat);
}

QorError DecodeImage(ImageBGRA32& outImage, const void* inData, SInt32 inDataSize, SInt32 inFormat,
                     UTF8String* outErrorText) {
  return GetDecoderRegistry().DecodeImage(outImage, inData, inDataSize, inFormat, outErrorText);
}

}  // namespace ImageEncoding
}  // namespace QOR

namespace QOR {
namespace ImageEncoding {

QorError ReadImageSize(const void* inData, SInt32 inDataSize, SInt32 inFormat, SInt32* outWidth,
                       SInt32* outHeight) {
  std::shared_ptr<ImageDecoder> decoder;
  // Format 0 is refused as well, since nothing is detected here.
  if (inFormat <= kImageFormat_Unknown || inFormat > kImageFormat_Bmp ||
      GetDecoderRegistry().Find(GetFormatName(inFormat), decoder) != kQorError_NoError) {
    return kQorError_NoDecoder;
  }
  if (inData == nullptr || inDataSize < 1 || inDataSize > kMaxImageBytes) {
    return kQorError_InvalidParameter;
  }
  // A decoder without a header step fails the cast. The raw pointer stays valid because the local
  // decoder still shares ownership.
  CompressedImageDecoder* const compressed = dynamic_cast<CompressedImageDecoder*>(decoder.get());
  if (compressed == nullptr) return kQorError_NoDecoder;
  SInt32 width = -1;
  SInt32 height = -1;
  SInt32 pitch = -1;
  void* context = nullptr;
  const SInt32 header =
      compressed->GetUncompressedDimensions(inData, inDataSize, &width, &height, &pitch, &context);
  // Released before the result is checked, so success and failure both pass through it.
  compressed->FreeContext(&context);
  if (header != 0) return kQorError_InvalidData;
  // The outputs are written only on success, and a null pointer skips that value.
  if (outWidth != nullptr) *outWidth = width;
  if (outHeight != nullptr) *outHeight = height;
  return kQorError_NoError;
}

}  // namespace ImageEncoding
}  // namespace QOR
