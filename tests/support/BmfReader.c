/*
 * Loads a whole cache file into memory and checks it strictly before giving access to its tracks
 * and samples. Both open functions end in Parse, which takes the footer position from the first 8
 * bytes, reads the track table there, and then walks the records between header and footer. Track
 * names, payloads and metadata point into the one buffer owned by BmfFile, so they are valid until
 * BmfClose. A failed open leaves a message in the file's error text and may leave memory
 * allocated, so BmfClose is needed then too. The lookup functions at the end expect a file that
 * opened successfully.
 */
#include "BmfReader.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QorCPropertyList.h"

/* Files larger than this are refused rather than read into memory. */
#define BMF_MAX_FILE_BYTES ((size_t)1 << 30)
/* A record header is the track key (4 bytes), payload size (4), time as a double (8) and link to
   the track's next record (8). */
#define BMF_RECORD_HEADER 24

/* Assembles the value byte by byte, least significant first, so neither the host's byte order nor
   the alignment of the address matters. */
static uint32_t U32At(const uint8_t* at) {
  return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
         ((uint32_t)at[3] << 24);
}

static uint64_t U64At(const uint8_t* at) {
  return (uint64_t)U32At(at) | ((uint64_t)U32At(at + 4) << 32);
}

/* Returns the code it was given, so a caller can store the message and leave in one statement. The
   attribute lets the compiler check the arguments against the format. Messages too long for the
   error buffer are cut. */
static int Fail(BmfFile* file, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static int Fail(BmfFile* file, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(file->error, sizeof(file->error), format, args);
  va_end(args);
  return code;
}

/* Reads the count, then per track a key, a UID length and the zero-terminated UID, and last the
   metadata size and bytes. Tracks are stored by key, not in file order, because the records refer
   to them by key. */
static int ReadTrackTable(BmfFile* file) {
  const uint8_t* bytes = file->bytes;
  const size_t size = file->size;
  size_t at = (size_t)file->footer;
  if (at + 4 > size) return Fail(file, kBmfNotFound, "no track count at the footer %zu", at);
  const uint32_t count = U32At(bytes + at);
  at += 4;
  /* Every entry takes at least 9 bytes: a count that cannot fit is refused before allocating. */
  if ((uint64_t)count * 9u > (uint64_t)(size - at)) {
    return Fail(file, kBmfFailure, "track count %u does not fit the file", count);
  }
  file->trackCount = count;
  /* The zero fill matters: a NULL uid marks a key not yet seen, and NULL samples let BmfClose run
     after a failure at any point. */
  file->tracks = count > 0 ? (BmfTrack*)calloc(count, sizeof(BmfTrack)) : NULL;
  if (count > 0 && file->tracks == NULL) return Fail(file, kBmfOutOfMemory, "out of memory");
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 8 > size) return Fail(file, kBmfFailure, "track entry %u is cut off", i);
    const uint32_t key = U32At(bytes + at);
    const uint32_t length = U32At(bytes + at + 4);
    at += 8;
    if (length > BMF_MAX_UID_BYTES) {
      return Fail(file, kBmfFailure, "track entry %u: UID of %u bytes", i, length);
    }
    /* The extra byte is the terminator. The sum is taken in 64 bits so that it cannot wrap where
       size_t has 32. */
    if ((uint64_t)at + length + 1 > size) {
      return Fail(file, kBmfFailure, "track entry %u: UID is cut off", i);
    }
    /* The UID is used in place as a C string, so it needs its zero at the end and none earlier, or
       strcmp would see a shorter name. */
    if (bytes[at + length] != 0 || memchr(bytes + at, 0, length) != NULL) {
      return Fail(file, kBmfFailure, "track entry %u: UID is not one text", i);
    }
    /* Count entries with distinct keys below count fill every slot: for count 3, keys 2, 0, 1 are
       accepted and 2, 0, 2 are not. */
    if (key >= count || file->tracks[key].uid != NULL) {
      return Fail(file, kBmfFailure, "track entry %u: key %u is out of range or repeated", i, key);
    }
    file->tracks[key].key = key;
    file->tracks[key].uid = (const char*)(bytes + at);
    at += (size_t)length + 1;
  }
  if (at + 4 > size) return Fail(file, kBmfFailure, "no metadata size");
  const uint32_t metadataSize = U32At(bytes + at);
  at += 4;
  /* Metadata under 4 bytes is treated as absent: file->metadata stays NULL and BmfProcessNext
     finds nothing. */
  if (metadataSize >= 4) {
    if ((uint64_t)metadataSize > (uint64_t)(size - at)) {
      return Fail(file, kBmfFailure, "metadata of %u bytes is cut off", metadataSize);
    }
    file->metadata = bytes + at;
    file->metadataSize = metadataSize;
  }
  return kBmfOk;
}

/* The records from offset 8 up to the footer, each header and payload within that range. */
static int ReadRecords(BmfFile* file) {
  const uint8_t* bytes = file->bytes;
  const size_t end = (size_t)file->footer;
  int32_t* counts = file->trackCount > 0 ? (int32_t*)calloc(file->trackCount, sizeof(int32_t))
                                         : NULL;
  if (file->trackCount > 0 && counts == NULL) return Fail(file, kBmfOutOfMemory, "out of memory");
  int result = kBmfOk;
  /* Pass 1: walk the headers and count each track's records. */
  size_t at = 8;
  int64_t records = 0;
  while (at < end) {
    /* Has to come before the payload check, whose subtraction of the header size would otherwise
       wrap around. */
    if (at + BMF_RECORD_HEADER > end) {
      result = Fail(file, kBmfInvalidData, "record header at %zu runs past the footer", at);
      goto done;
    }
    const uint32_t key = U32At(bytes + at);
    const uint32_t payload = U32At(bytes + at + 4);
    if (key >= file->trackCount) {
      result = Fail(file, kBmfInvalidData, "record at %zu names track key %u of %u", at, key,
                    file->trackCount);
      goto done;
    }
    if ((uint64_t)payload > (uint64_t)(end - at - BMF_RECORD_HEADER)) {
      result = Fail(file, kBmfInvalidData, "record at %zu: payload of %u bytes runs past the footer",
                    at, payload);
      goto done;
    }
    double seconds;
    uint64_t bits = U64At(bytes + at + 8);
    memcpy(&seconds, &bits, sizeof(seconds));
    /* Keeps the later conversion to int64_t in range, whose limit is about 9.22e18. NaN and
       infinity are refused first, as they have no integer value. */
    if (!isfinite(seconds) || fabs(seconds) * (double)BMF_TIME_DENOMINATOR > 9.0e18) {
      result = Fail(file, kBmfInvalidData, "record at %zu: time out of range", at);
      goto done;
    }
    ++counts[key];
    ++records;
    at += BMF_RECORD_HEADER + (size_t)payload;
  }
  file->recordCount = records;
  for (uint32_t k = 0; k < file->trackCount; ++k) {
    if (counts[k] == 0) continue;
    /* Sized exactly by the first pass, so the second cannot write past the end. Tracks without
       records keep NULL samples. */
    file->tracks[k].samples = (BmfSample*)calloc((size_t)counts[k], sizeof(BmfSample));
    if (file->tracks[k].samples == NULL) {
      result = Fail(file, kBmfOutOfMemory, "out of memory");
      goto done;
    }
  }
  /* Pass 2: the samples in file order, each track's next link naming its following record. */
  at = 8;
  /* Needs no range checks of its own, because the first pass walked the same bytes with the same
     steps. */
  while (at < end) {
    const uint32_t key = U32At(bytes + at);
    const uint32_t payload = U32At(bytes + at + 4);
    BmfTrack* track = &file->tracks[key];
    BmfSample* sample = &track->samples[track->count];
    /* Positions count from the end of the 8-byte file header, so the first record is at 0. If its
       payload has 16 bytes, the next record is at 24 + 16 = 40. */
    const int64_t position = (int64_t)at - 8;
    if (track->count > 0) {
      const BmfSample* previous = &track->samples[track->count - 1];
      /* Adding 8 turns the position back into a file offset, and 16 more reaches the link within
         the header. */
      const int64_t next = (int64_t)U64At(bytes + previous->position + 8 + 16);
      if (next != position) {
        result = Fail(file, kBmfInvalidData,
                      "track %u: record at %lld links to %lld, not to the next record at %lld",
                      key, (long long)previous->position, (long long)next, (long long)position);
        goto done;
      }
    }
    uint64_t bits = U64At(bytes + at + 8);
    memcpy(&sample->seconds, &bits, sizeof(sample->seconds));
    sample->track = key;
    /* The cast drops the fraction, toward zero, so num/denom can differ slightly from seconds. */
    sample->num = (int64_t)(sample->seconds * (double)BMF_TIME_DENOMINATOR);
    sample->denom = BMF_TIME_DENOMINATOR;
    sample->position = position;
    sample->size = payload;
    sample->payload = payload > 0 ? bytes + at + BMF_RECORD_HEADER : NULL;
    ++track->count;
    at += BMF_RECORD_HEADER + (size_t)payload;
  }
  /* Pass 2 checks a link only when a following record turns up, so the last one of each track is
     checked here. 0 can serve as the end mark because it is the position of the first record,
     which follows no other. */
  for (uint32_t k = 0; k < file->trackCount; ++k) {
    const BmfTrack* track = &file->tracks[k];
    if (track->count == 0) continue;
    const int64_t last = track->samples[track->count - 1].position;
    const int64_t next = (int64_t)U64At(bytes + last + 8 + 16);
    if (next != 0) {
      result = Fail(file, kBmfInvalidData, "track %u: its last record links to %lld", k,
                    (long long)next);
      goto done;
    }
  }
done:
  /* Only the counters are released here; tracks and samples stay with the file for BmfClose, also
     after a failure. */
  free(counts);
  return result;
}

/* The track table has to be read before the records, since their keys are checked against
   trackCount. */
static int Parse(BmfFile* file) {
  if (file->size < 8) return Fail(file, kBmfInvalidData, "%zu bytes: no header", file->size);
  file->footer = (int64_t)U64At(file->bytes);
  if (file->footer < 0) {
    return Fail(file, kBmfInvalidData, "footer position %lld: unfinished or corrupt",
                (long long)file->footer);
  }
  if (file->footer < 8 || (uint64_t)file->footer > (uint64_t)file->size) {
    return Fail(file, kBmfNotFound, "footer position %lld outside the %zu bytes",
                (long long)file->footer, file->size);
  }
  int result = ReadTrackTable(file);
  if (result != kBmfOk) return result;
  return ReadRecords(file);
}

/* Works on its own copy of data, so the caller may release the original at once. The struct is
   cleared without freeing, so a file still open has to be closed first. */
int BmfOpenBytes(const void* data, size_t size, BmfFile* file) {
  memset(file, 0, sizeof(*file));
  if (size > BMF_MAX_FILE_BYTES) return Fail(file, kBmfOutOfMemory, "%zu bytes: too large", size);
  /* Asks for at least one byte, since malloc(0) may return NULL and would look like a lack of
     memory. */
  file->bytes = (uint8_t*)malloc(size > 0 ? size : 1);
  if (file->bytes == NULL) return Fail(file, kBmfOutOfMemory, "out of memory");
  if (size > 0) memcpy(file->bytes, data, size);
  file->size = size;
  return Parse(file);
}

int BmfOpen(const char* path, BmfFile* file) {
  memset(file, 0, sizeof(*file));
  FILE* in = fopen(path, "rb");
  if (in == NULL) return Fail(file, kBmfNotFound, "%s does not open", path);
  size_t capacity = 1 << 16;
  size_t size = 0;
  uint8_t* bytes = (uint8_t*)malloc(capacity);
  for (;;) {
    if (bytes == NULL) {
      fclose(in);
      return Fail(file, kBmfOutOfMemory, "out of memory");
    }
    size += fread(bytes + size, 1, capacity - size, in);
    /* A short read means the end or an error, while a full buffer may hide more. A file of exactly
       65536 bytes thus takes a second round that reads nothing. */
    if (size < capacity) break;
    if (capacity >= BMF_MAX_FILE_BYTES) {
      free(bytes);
      fclose(in);
      return Fail(file, kBmfOutOfMemory, "%s: too large", path);
    }
    capacity *= 2;
    uint8_t* grown = (uint8_t*)realloc(bytes, capacity);
    /* A failed realloc leaves the old block allocated, so it is freed here; the NULL is then
       handled at the top of the loop. */
    if (grown == NULL) free(bytes);
    bytes = grown;
  }
  /* Has to be asked before fclose, after which the stream may no longer be used. */
  const int readError = ferror(in);
  fclose(in);
  if (readError) {
    free(bytes);
    return Fail(file, kBmfNotFound, "%s does not read", path);
  }
  file->bytes = bytes;
  file->size = size;
  return Parse(file);
}

void BmfClose(BmfFile* file) {
  /* trackCount is set before the table is allocated, so it can be above 0 while tracks is still
     NULL. */
  for (uint32_t k = 0; k < file->trackCount && file->tracks != NULL; ++k) {
    free(file->tracks[k].samples);
  }
  free(file->tracks);
  free(file->bytes);
  /* Clearing the struct makes a second BmfClose harmless. */
  memset(file, 0, sizeof(*file));
}

/* Compares whole UIDs in key order. The table reader does not refuse two tracks with one UID, and
   then the one with the lower key is returned. */
const BmfTrack* BmfFindTrack(const BmfFile* file, const char* uid) {
  for (uint32_t k = 0; k < file->trackCount && file->tracks != NULL; ++k) {
    if (file->tracks[k].uid != NULL && strcmp(file->tracks[k].uid, uid) == 0) {
      return &file->tracks[k];
    }
  }
  return NULL;
}

/* The 8 value bytes of the top-level entry named name when its type is code. */
static const uint8_t* Fixed8Of(const void* list, int32_t size, const char* name, uint32_t code) {
  int64_t offset = 0;
  int64_t length = 0;
  /* 12 bytes are the 4-byte type word plus the 8-byte value. */
  if (list == NULL || !QorPL_FindValue(list, size, name, &offset, &length) || length != 12) {
    return NULL;
  }
  const uint8_t* value = (const uint8_t*)list + offset;
  /* The low six bits of the type word hold the type code. */
  if ((U32At(value) & 63u) != code) return NULL;
  return value + 4;
}

/* Returns 0 and leaves *out alone when the entry is missing or has another type, so a caller's
   preset value survives. */
int BmfListDouble(const void* list, int32_t size, const char* name, double* out) {
  const uint8_t* value = Fixed8Of(list, size, name, kPropertyCode_Float64);
  if (value == NULL) return 0;
  uint64_t bits = U64At(value);
  memcpy(out, &bits, sizeof(*out));
  return 1;
}

int BmfListInt64(const void* list, int32_t size, const char* name, int64_t* out) {
  const uint8_t* value = Fixed8Of(list, size, name, kPropertyCode_SInt64);
  if (value == NULL) return 0;
  *out = (int64_t)U64At(value);
  return 1;
}

/* Descends from the metadata to the node named uid and on to its "ProcessNext" node. Use the
   outputs only when it returns 1: if just "Denominator" is missing, *outNum has already been
   written. */
int BmfProcessNext(const BmfFile* file, const char* uid, int64_t* outNum, int64_t* outDenom) {
  const void* entry = NULL;
  int32_t entrySize = 0;
  const void* next = NULL;
  int32_t nextSize = 0;
  if (file->metadata == NULL ||
      !QorPL_NodeOf(file->metadata, (int32_t)file->metadataSize, uid, &entry, &entrySize) ||
      !QorPL_NodeOf(entry, entrySize, "ProcessNext", &next, &nextSize)) {
    return 0;
  }
  return BmfListInt64(next, nextSize, "Numerator", outNum) &&
         BmfListInt64(next, nextSize, "Denominator", outDenom);
}

int BmfReadMediaInfo(BmfFile* file, BmfMediaInfo* out) {
  memset(out, 0, sizeof(*out));
  const BmfTrack* track = BmfFindTrack(file, BMF_BASIC_MEDIA_INFO_TRACK);
  if (track == NULL || track->count == 0) {
    Fail(file, kBmfFailure, "no basic media information");
    return 0;
  }
  /* Only the first record of the track is read; later ones are ignored. */
  const BmfSample* sample = &track->samples[0];
  const uint8_t* list = sample->payload;
  const int32_t size = (int32_t)sample->size;
  if (list == NULL || size < 8) {
    Fail(file, kBmfFailure, "basic media information: empty record");
    return 0;
  }
  out->time = sample->seconds;
  /* The entries in their order, each of its type. */
  static const struct {
    const char* name;
    uint32_t code;
  } kEntries[] = {
      {"DataCacheFileVersion", kPropertyCode_SInt32}, {"AssetEndTime", kPropertyCode_Float64},
      {"VideoWidth", kPropertyCode_SInt32},           {"VideoHeight", kPropertyCode_SInt32},
      {"FrameRate", kPropertyCode_Float64},           {"FrameDuration", kPropertyCode_Float64},
      {"MaxVideoBufferSize", kPropertyCode_SInt32},   {"MaxAudioBufferSize", kPropertyCode_SInt32},
      {"AssetReference", kPropertyCode_String},       {"DataCacheFilepath", kPropertyCode_String},
      {"AudioChannels", kPropertyCode_SInt32},        {"AudioSampleRate", kPropertyCode_SInt32},
      {"AudioSampleSize", kPropertyCode_SInt32},      {"AudioEndTime", kPropertyCode_Float64},
  };
  const int32_t entries = (int32_t)(sizeof(kEntries) / sizeof(kEntries[0]));
  /* The upper 26 bits of the list's first word, without the type code, are the marker the entry
     count goes by. */
  const uint32_t magic = U32At(list) & ~63u;
  /* An exact count refuses additional entries, which the search by name below would not notice. */
  if (QorPL_CountEntries(list, size, magic) != entries) {
    Fail(file, kBmfFailure, "basic media information: %d entries, not %d",
         (int)QorPL_CountEntries(list, size, magic), (int)entries);
    return 0;
  }
  int64_t previous = -1;
  for (int32_t i = 0; i < entries; ++i) {
    int64_t offset = 0;
    int64_t length = 0;
    /* Offsets must rise from entry to entry, which proves the order; starting from -1 lets the
       first entry be at any offset. */
    if (!QorPL_FindValue(list, size, kEntries[i].name, &offset, &length) || offset <= previous ||
        (U32At(list + offset) & 63u) != kEntries[i].code) {
      Fail(file, kBmfFailure, "basic media information: \"%s\" missing, misplaced or mistyped",
           kEntries[i].name);
      return 0;
    }
    previous = offset;
  }
  out->version = QorPL_Int32Of(list, size, "DataCacheFileVersion", 0);
  BmfListDouble(list, size, "AssetEndTime", &out->assetEnd);
  out->width = QorPL_Int32Of(list, size, "VideoWidth", 0);
  out->height = QorPL_Int32Of(list, size, "VideoHeight", 0);
  BmfListDouble(list, size, "FrameRate", &out->frameRate);
  BmfListDouble(list, size, "FrameDuration", &out->frameDuration);
  out->maxVideoBytes = QorPL_Int32Of(list, size, "MaxVideoBufferSize", 0);
  out->maxAudioBytes = QorPL_Int32Of(list, size, "MaxAudioBufferSize", 0);
  out->assetReference = QorPL_StringOf(list, size, "AssetReference");
  out->cachePath = QorPL_StringOf(list, size, "DataCacheFilepath");
  out->channels = QorPL_Int32Of(list, size, "AudioChannels", 0);
  out->sampleRate = QorPL_Int32Of(list, size, "AudioSampleRate", 0);
  out->sampleSize = QorPL_Int32Of(list, size, "AudioSampleSize", 0);
  BmfListDouble(list, size, "AudioEndTime", &out->audioEnd);
  return 1;
}
