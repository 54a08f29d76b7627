// Shared by the still-image ingest's tests: folders of small image files (BMP, JPEG and PNG in
// turn, and on request a cut JPEG, a text file, a sub-folder with one more image and a link back
// to the folder), the records of a target data cache as the tests read them, the FNV-1a checksum
// the test plug-in answers, and a list of every file under a folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CodecRegistry.h"
#include "CoreTestSupport.h"
#include "DataCache.h"
#include "DataCacheSample.h"
#include "ImageBGRA32.h"
#include "ImageFileBuilder.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "QOR/QORBuiltInFeatures.h"
#include "TempFolder.h"
#include "UTF8String.h"

namespace QOR {
namespace Test {

// The test plug-in's still-image analyzer.
constexpr const char* kStillUID = "test.still";

inline std::string WriteBytes(const TempFolder& inTemp, const std::string& inRelative,
                              const Bytes& inBytes) {
  return inTemp.WriteFile(inRelative, std::string(inBytes.begin(), inBytes.end()));
}

inline Bytes StillBmp(SInt32 inWidth, SInt32 inHeight) {
  BmpLayout layout;
  layout.width = inWidth;
  layout.height = inHeight;
  return BuildBmp(layout);
}

inline Bytes StillJpeg(SInt32 inWidth, SInt32 inHeight, UInt32 inSeed) {
  return BuildJpeg(MakePhotoLikePicture(inWidth, inHeight, 3, inSeed), JpegOptions());
}

inline Bytes StillPng(SInt32 inWidth, SInt32 inHeight, UInt32 inSeed) {
  const Picture picture = MakePhotoLikePicture(inWidth, inHeight, 3, inSeed);
  PngLayout layout;
  layout.width = inWidth;
  layout.height = inHeight;
  layout.colorType = 2;
  layout.samples.assign(picture.samples.begin(), picture.samples.end());
  return BuildPng(layout);
}

// A JPEG whose entropy-coded data stops half-way: the decoder refuses it.
inline Bytes CutJpeg(SInt32 inWidth, SInt32 inHeight, UInt32 inSeed) {
  Bytes bytes = StillJpeg(inWidth, inHeight, inSeed);
  const SInt64 scan = FindJpegScanData(bytes);
  if (scan > 0) bytes.resize(static_cast<size_t>(scan + (static_cast<SInt64>(bytes.size()) - scan) / 2));
  return bytes;
}

struct FolderLayout {
  int images = 4;          // img00.bmp, img01.jpg, img02.png, img03.bmp, ...
  bool cutJpeg = false;    // cut.jpg
  bool textFile = false;   // notes.txt
  bool subFolder = false;  // sub/inner.bmp
  bool link = false;       // up: a link to the folder itself
};

struct ImageFolder {
  std::string path;
  std::vector<std::string> images;  // the good top-level images, in name order
  std::string cutJpeg;
  std::string textFile;
  std::string innerImage;
};

// <temp>/<name> as the layout says; sizes vary from image to image.
inline ImageFolder MakeImageFolder(const TempFolder& inTemp, const std::string& inName,
                                   const FolderLayout& inLayout) {
  ImageFolder folder;
  folder.path = inTemp.MakeFolder(inName);
  for (int i = 0; i < inLayout.images; ++i) {
    const SInt32 width = 16 + (i % 7) * 3;
    const SInt32 height = 12 + (i % 5) * 2;
    const std::string stem = inName + "/img" + (i < 10 ? "0" : "") + std::to_string(i);
    switch (i % 3) {
      case 0:
        folder.images.push_back(WriteBytes(inTemp, stem + ".bmp", StillBmp(width, height)));
        break;
      case 1:
        folder.images.push_back(
            WriteBytes(inTemp, stem + ".jpg", StillJpeg(width, height, static_cast<UInt32>(i))));
        break;
      default:
        folder.images.push_back(
            WriteBytes(inTemp, stem + ".png", StillPng(width, height, static_cast<UInt32>(i))));
        break;
    }
  }
  if (inLayout.cutJpeg) folder.cutJpeg = WriteBytes(inTemp, inName + "/cut.jpg", CutJpeg(64, 48, 7));
  if (inLayout.textFile) folder.textFile = inTemp.WriteFile(inName + "/notes.txt", "not an image\n");
  if (inLayout.subFolder) {
    folder.innerImage = WriteBytes(inTemp, inName + "/sub/inner.bmp", StillBmp(10, 6));
  }
  if (inLayout.link) {
    std::filesystem::create_directory_symlink(folder.path, folder.path + "/up");
  }
  return folder;
}

// One record of a target data cache.
struct StillRecord {
  SInt64 seconds = -1;
  std::string fileName;
  SInt32 width = 0;
  SInt32 height = 0;
  UInt32 mediaID = 0;
  PropertyList daBytes;
};

struct StillTarget {
  bool opened = false;
  std::vector<StillRecord> records;
  SInt64 processNextSeconds = -1;  // -1: none recorded
};

inline StillTarget ReadStillTarget(const std::string& inPath, const char* inUID = kStillUID) {
  StillTarget target;
  if (!std::filesystem::exists(inPath)) return target;
  DataCache cache(1 << 20);
  SInt32 error = 0;
  if (!cache.Open(UTF8String(inPath.c_str()), false, &error)) return target;
  target.opened = true;
  AvTime next;
  if (cache.GetProcessNext(UTF8String(inUID), next)) {
    target.processNextSeconds = std::llround(next.GetFloat64());
  }
  const SInt32 key = cache.HasUid(UTF8String(inUID)) ? cache.GetKeyFromUid(UTF8String(inUID)) : -1;
  const SInt32 count = key < 0 ? 0 : cache.GetSampleCount(key);
  for (SInt32 i = 0; i < count; ++i) {
    DataCacheSample sample;
    if (!cache.ReadSampleByIndex(key, i, sample)) break;
    const PropertyList payload(sample.GetData(), sample.GetSize());
    StillRecord record;
    record.seconds = std::llround(sample.GetTime().GetFloat64());
    record.fileName = StringOf(payload, QOR_RECORD_KEY_ASSET_FILE_NAME);
    record.width = Int32Of(payload, QOR_RECORD_KEY_ASSET_FRAME_WIDTH);
    record.height = Int32Of(payload, QOR_RECORD_KEY_ASSET_FRAME_HEIGHT);
    payload[QOR_RECORD_KEY_ASSET_MEDIA_ID].GetUInt32(&record.mediaID);
    const PropertyPointer raw = payload[QOR_RECORD_KEY_RAW_DATA];
    const void* bytes = nullptr;
    SInt32 size = 0;
    if (raw.IsNode() && raw[QOR_RECORD_KEY_DA_BYTES].GetBinary(&bytes, &size) && size >= 4) {
      record.daBytes.SetData(bytes, size, true);
    }
    target.records.push_back(std::move(record));
  }
  cache.CloseReadOnly();
  return target;
}

// A record as one comparable line, without what depends on the worker (its thread).
inline std::string RecordLine(const StillRecord& inRecord) {
  return inRecord.fileName + " id=" + std::to_string(inRecord.mediaID) + " " +
         std::to_string(inRecord.width) + "x" + std::to_string(inRecord.height) +
         " sum=" + std::to_string(Int32Of(inRecord.daBytes, "Checksum")) +
         " err=" + std::to_string(Int32Of(inRecord.daBytes, QOR_RECORD_KEY_IMAGE_ERROR));
}

inline std::multiset<std::string> RecordLines(const StillTarget& inTarget) {
  std::multiset<std::string> lines;
  for (const StillRecord& record : inTarget.records) lines.insert(RecordLine(record));
  return lines;
}

// The FNV-1a hash of a decoded file's pixels, as the test plug-in answers it; 0 when the file
// does not decode.
inline SInt32 DecodedChecksum(const std::string& inPath) {
  ImageBGRA32 image;
  if (ImageEncoding::DecodeImageFile(image, inPath.c_str(), 0) != kQorError_NoError) return 0;
  UInt32 hash = 2166136261u;
  const size_t count = static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 4u;
  const UInt8* pixels = image.GetPixels();
  for (size_t i = 0; i < count; ++i) {
    hash ^= pixels[i];
    hash *= 16777619u;
  }
  return static_cast<SInt32>(hash);
}

// Every regular file under a folder (links are not followed), as full paths.
inline std::set<std::string> FilesUnder(const std::string& inFolder) {
  std::set<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(inFolder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && !it->is_symlink()) files.insert(it->path().string());
  }
  return files;
}

}  // namespace Test
}  // namespace QOR
