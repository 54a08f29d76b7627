/* A small reader of .bmf data cache files in plain C, for the test hosts: written from the file
 * layout alone, as an outside tool would read the files, and sharing no code with the library.
 *
 * Layout: an SInt64 footer offset; from offset 8 the records (track key UInt32, payload size
 * UInt32, time Float64 seconds, next SInt64 data position of the track's next record or 0, then
 * the payload); at the footer the track count, the track table (key, UID length, UID bytes and a
 * zero byte) and the metadata property list with its size. Data positions are file offsets minus
 * 8. Every number is little-endian.
 *
 * The whole file is read into memory and every field is checked against its bounds: a damaged
 * file gives an error code and a text, never a read outside the bytes. */
#ifndef QOR_TEST_BMF_READER_H
#define QOR_TEST_BMF_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The answers of BmfOpen and BmfOpenBytes. */
enum {
  kBmfOk = 0,
  kBmfFailure = 1,     /* a track table that does not hold together */
  kBmfNotFound = 3,    /* the file does not open or read, or the footer is out of reach */
  kBmfInvalidData = 8, /* an unfinished or corrupt header, or records that do not walk */
  kBmfOutOfMemory = 9
};

/* The longest track UID the format allows, in bytes. */
#define BMF_MAX_UID_BYTES 1023
/* Reader times: seconds x 10^7, truncated toward zero, over 10^7. */
#define BMF_TIME_DENOMINATOR 10000000LL

typedef struct BmfSample {
  uint32_t track;         /* the track key */
  double seconds;         /* the stored time */
  int64_t num;            /* the time as a reader fraction: seconds x 10^7 truncated ... */
  int64_t denom;          /* ... over BMF_TIME_DENOMINATOR */
  int64_t position;       /* the record's data position */
  const uint8_t* payload; /* into the file's bytes; null when size is 0 */
  uint32_t size;
} BmfSample;

typedef struct BmfTrack {
  uint32_t key;
  const char* uid;    /* NUL-terminated, into the file's bytes */
  BmfSample* samples; /* in the order of the track's links */
  int32_t count;
} BmfTrack;

typedef struct BmfFile {
  uint8_t* bytes;
  size_t size;
  int64_t footer;      /* the footer's file offset */
  BmfTrack* tracks;    /* by key: tracks[k].key == k */
  uint32_t trackCount;
  const uint8_t* metadata; /* the metadata property list (null when empty) */
  uint32_t metadataSize;
  int64_t recordCount;
  char error[256];     /* what was wrong, after a failed open */
} BmfFile;

/* Reads the file at path; kBmfOk or an error code with file->error set. Close in either case. */
int BmfOpen(const char* path, BmfFile* file);
/* The same over bytes the caller holds (copied). */
int BmfOpenBytes(const void* data, size_t size, BmfFile* file);
void BmfClose(BmfFile* file);

/* The track of a UID, or null. */
const BmfTrack* BmfFindTrack(const BmfFile* file, const char* uid);
/* The "ProcessNext" time the metadata holds for a UID: 1 with the fraction, else 0. */
int BmfProcessNext(const BmfFile* file, const char* uid, int64_t* outNum, int64_t* outDenom);

/* The basic media information record: the first sample of its track, a property list with these
 * entries in this order. */
#define BMF_BASIC_MEDIA_INFO_TRACK "keldo.tarnwick.qor.ral.basic_media_info"
typedef struct BmfMediaInfo {
  int32_t version;   /* "DataCacheFileVersion" */
  double assetEnd;   /* "AssetEndTime" */
  int32_t width;     /* "VideoWidth" */
  int32_t height;    /* "VideoHeight" */
  double frameRate;  /* "FrameRate" */
  double frameDuration; /* "FrameDuration" */
  int32_t maxVideoBytes; /* "MaxVideoBufferSize" */
  int32_t maxAudioBytes; /* "MaxAudioBufferSize" */
  const char* assetReference; /* "AssetReference" */
  const char* cachePath;      /* "DataCacheFilepath" */
  int32_t channels;   /* "AudioChannels" */
  int32_t sampleRate; /* "AudioSampleRate" */
  int32_t sampleSize; /* "AudioSampleSize" */
  double audioEnd;    /* "AudioEndTime" */
  double time;        /* the record's time */
} BmfMediaInfo;

/* 1 when the file holds the record with every entry of its type, in order and nothing more;
 * otherwise 0 with file->error set. */
int BmfReadMediaInfo(BmfFile* file, BmfMediaInfo* out);

/* Property-list values at the top level of bytes (0 when missing or of another type). */
int BmfListDouble(const void* list, int32_t size, const char* name, double* out);
int BmfListInt64(const void* list, int32_t size, const char* name, int64_t* out);

#ifdef __cplusplus
}
#endif

#endif /* QOR_TEST_BMF_READER_H */
