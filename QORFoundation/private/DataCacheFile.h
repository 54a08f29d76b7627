// QOR::DataCacheFile: the file part of a data cache (format in DataCacheFormat.h): creating,
// invalidating, writing and finishing a cache file, reading record bytes, and loading, with what
// loading learns about the file (the track maps, the navigation index, the record positions and
// the metadata).
//
// Loading validates everything it reads and answers 8 for a damaged file. The file is never held
// open: every operation opens, positions, transfers and closes.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "DataCacheFormat.h"
#include "DataCacheNavIndex.h"
#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class DataCacheReadAhead;

// A link into a record already in the file: the 8-byte next field at data position field gets
// the data position target.
struct DataCacheLink {
  SInt64 field;
  SInt64 target;
};

class DataCacheFile {
 public:
  DataCacheFile() = default;
  DataCacheFile(const DataCacheFile&) = delete;
  DataCacheFile& operator=(const DataCacheFile&) = delete;

  // Empties or makes the file and writes the 12-byte unfinished start. False when the file cannot
  // be opened or written.
  bool Create(const UTF8String& inPath);
  // Writes -1 over the header (synced) before the first change of an opening.
  bool InvalidateHeader();
  // Writes record bytes at data position inPosition of the existing file (invalidating the header
  // first when needed), followed by the tail bytes when given, then the links, each into a record
  // before inPosition; all in one opening. The data size grows to cover the record bytes, and the
  // file position ends behind them.
  bool WriteRecordBytes(SInt64 inPosition, const void* inBytes, SInt64 inCount,
                        const void* inTail = nullptr, SInt64 inTailCount = 0,
                        const DataCacheLink* inLinks = nullptr, size_t inLinkCount = 0);
  // Reads exactly inCount record bytes at data position inPosition.
  bool ReadRecordBytes(SInt64 inPosition, void* outBytes, SInt64 inCount);
  // Writes the footer behind the record data, syncs, then the header, syncs.
  bool Finish();
  // Loads an existing file: 0; 3 not openable or not seekable; 8 damaged; 1 a UID over 1,023
  // bytes. On failure the state is reset and LoadProblem() says what is wrong.
  bool Load(SInt32* outError);
  // What the last failed load found wrong with the file, as a phrase for a log line.
  const char* LoadProblem() const { return mLoadProblem; }
  void Reset();

  SInt64 mPosition = 0;
  SInt64 mDataSize = 0;
  UTF8String mFilename;
  bool mHeaderValid = true;
  std::map<UInt32, UTF8String> mTypeMap;
  std::map<UTF8String, UInt32> mTypeMapBack;
  std::vector<DataCacheNavIndex> mNav;
  std::vector<std::vector<SInt64>> mRecordPositions;
  PropertyList mMetadata;
  // Counts every replacement of mMetadata (reset, load): offsets kept into it hold only while this
  // stays the same.
  UInt64 mMetadataGeneration = 0;

 private:
  bool LoadFooter(DataCacheReadAhead& inReader, SInt64 inFileSize, SInt64 inFooter,
                  SInt32* outError);
  bool LoadRecords(DataCacheReadAhead& inReader, SInt64 inFooter);

  const char* mLoadProblem = "";
};

}  // namespace QOR
