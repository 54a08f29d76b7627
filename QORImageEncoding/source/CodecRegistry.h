// The two codec registries (decoders, encoders), format detection and the public decode calls.
//
// Each registry is made on first use, with the built-in codecs ("bmp", "jpg", "png") entered as it
// is made, and is never destroyed: a decode during process exit, or from a static link that
// dropped the registering initialiser, still finds its decoder. A later registration takes the
// registry's lock exclusively; lookups take it shared and release it before the decode itself
// runs, so decodes on many threads never wait for one another.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <shared_mutex>

#include "ImageBGRA32.h"
#include "ImageDecoder.h"
#include "ImageFormat.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {
namespace ImageEncoding {

template <typename Codec>
class CodecRegistry {
 public:
  CodecRegistry() = default;
  CodecRegistry(const CodecRegistry&) = delete;
  CodecRegistry& operator=(const CodecRegistry&) = delete;

  // Enters a codec under a name: 2 for an empty name, a null codec or a name already registered
  // (the first codec stays); otherwise 0, the name appended to the registration order.
  QorError Register(const UTF8String& inName, std::shared_ptr<Codec> inCodec);
  // The codec of a name, or 2 (outCodec empty) when there is none.
  QorError Find(const UTF8String& inName, std::shared_ptr<Codec>& outCodec) const;
  // The names in registration order.
  std::list<UTF8String> GetNames() const;

  // Decoder registry only. The format whose decoder, in registration order, recognises the
  // leading bytes; 0 for null data, a size below 1, or bytes nobody recognises.
  SInt32 DetectFormat(const void* inData, SInt32 inDataSize) const;
  // DetectFormat over a file's first 16 bytes; 0 for a null, missing or folder path, a file that
  // cannot be opened or read, or one of fewer than 16 bytes.
  SInt32 DetectFileFormat(const char* inPath) const;
  // Decodes bytes: format 0 detects (21 when nothing recognises them); 19 without a decoder for
  // the format; 2 for null data, a size below 1 or above 1 GiB; else the decoder's answer.
  QorError DecodeImage(ImageBGRA32& outImage, const void* inData, SInt32 inDataSize,
                       SInt32 inFormat, UTF8String* outErrorText) const;
  // Reads a whole file and decodes it: 2 for a null path or a file above 1 GiB (nothing read), 3
  // for a missing path or a folder, 1 when it does not open, 8 when it is empty or cannot be read
  // in full; else as DecodeImage with no error text.
  QorError DecodeImageFile(ImageBGRA32& outImage, const char* inPath, SInt32 inFormat) const;

 private:
  mutable std::shared_mutex mLock;
  std::map<UTF8String, std::shared_ptr<Codec>> mCodecs;
  std::list<UTF8String> mNames;
};

using DecoderRegistry = CodecRegistry<ImageDecoder>;
using EncoderRegistry = CodecRegistry<ImageEncoder>;

// Detection and decoding exist for the decoder registry only.
template <>
SInt32 DecoderRegistry::DetectFormat(const void* inData, SInt32 inDataSize) const;
template <>
SInt32 DecoderRegistry::DetectFileFormat(const char* inPath) const;
template <>
QorError DecoderRegistry::DecodeImage(ImageBGRA32& outImage, const void* inData, SInt32 inDataSize,
                                      SInt32 inFormat, UTF8String* outErrorText) const;
template <>
QorError DecoderRegistry::DecodeImageFile(ImageBGRA32& outImage, const char* inPath,
                                          SInt32 inFormat) const;

DecoderRegistry& GetDecoderRegistry();
EncoderRegistry& GetEncoderRegistry();

// Register under the format's name: 0, or 2 (a format outside 1 to 3, a null codec, or a name
// already taken).
QorError RegisterDecoder(SInt32 inFormat, std::shared_ptr<ImageDecoder> inDecoder);
QorError RegisterEncoder(SInt32 inFormat, std::shared_ptr<ImageEncoder> inEncoder);

// Makes both registries with the built-in codecs, in this order: BMP decoder and encoder, JPEG
// decoder and encoder, PNG decoder. True when every built-in registration succeeded; the work is
// done once per process (a static initialiser calls it at load), later calls answer at once.
bool RegisterDefaultCodecs();

// The public calls, acting on the decoder registry.
SInt32 DetectFileFormat(const char* inPath);
SInt32 DetectFormat(const void* inData, SInt32 inDataSize);
QorError DecodeImageFile(ImageBGRA32& outImage, const char* inPath, SInt32 inFormat);
QorError DecodeImage(ImageBGRA32& outImage, const void* inData, SInt32 inDataSize, SInt32 inFormat,
                     UTF8String* outErrorText);
// The size of the image that bytes of a format (1 or 2) decode to, from their header alone,
// nothing of the image's size allocated: 0 with the width and height; 19 for a format without a
// header step (BMP, or no decoder); 2 for null data, a size below 1 or above 1 GiB; 8 when the
// header cannot be read or is refused.
QorError ReadImageSize(const void* inData, SInt32 inDataSize, SInt32 inFormat, SInt32* outWidth,
                       SInt32* outHeight);

}  // namespace ImageEncoding
}  // namespace QOR
