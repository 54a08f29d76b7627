/* Levels.h: what the example analyzer plug-in "levels" offers, and the records it stores.
 *
 * levels.dll measures signal levels. It serves three raw analyzers, one sample per unit of media,
 * and a feature algorithm under each analyzer's UID that answers the analyzer's stored samples.
 * All keys below are property names (QORPropertyList.h); every level is a Float64.
 *
 * Audio (LEVELS_UID_AUDIO; audio-only): one sample per audio chunk the library hands over (a .wav
 * is read in chunks of one second of one channel's samples), at the chunk's start time:
 *   "Channels"   SInt32  the number of channels
 *   "Channel<n>" node    one per channel, n from 0:
 *     "PeakdBFS"   Float64 the largest magnitude of the chunk, in dB relative to full scale
 *     "RMSdBFS"    Float64 the root mean square of the chunk, in dB relative to full scale (a
 *                          full-scale sine reads 0 dBFS peak and -3.01 dBFS RMS)
 *   Levels below the parameter "FloordBFS" (digital silence included) read as that floor.
 *
 * Video (LEVELS_UID_VIDEO; video-only): one sample per video frame, at the frame's time.
 * Still images (LEVELS_UID_IMAGE): one sample per image; the library stamps images at 0, 1, 2 ...
 * seconds. Both store:
 *   "Luma"       Float64 the mean luma, 0 to 255 (Y = 0.299 R + 0.587 G + 0.114 B)
 *   "Red"        Float64 the mean of each colour channel, 0 to 255
 *   "Green"      Float64
 *   "Blue"       Float64
 *   "Width"      SInt32  the frame's or image's size in pixels
 *   "Height"     SInt32
 *
 * Parameters ("RawAnalyzerParameters" of an ingest, one node per UID; all optional):
 *   "FloordBFS"  Float64 the audio analyzer's lowest level, default -120.0; must be below 0
 *
 * Feature algorithm: a feature call of any of the three UIDs over an asset (or a data cache) that
 * the analyzer ingested answers
 *   "Track"      String  the UID
 *   "Samples"    node    one unnamed node per stored sample, in time order:
 *     "Time"       Float64 the sample's time in seconds
 *     ...          the sample's properties as listed above (for still images ingested one by one,
 *                  also the library's "AssetFileName", "AssetFrameWidth", "AssetFrameHeight" and
 *                  "AssetMediaID")
 * It needs no parameters. Without a data cache it answers 2; a data cache without the track
 * answers 10.
 *
 * The image analyzer also serves the still-image ingest feature ("QORInternal.StillImageIngest"):
 * an "Ingest..." command of its UID receives an image and answers the image's properties above.
 */
#ifndef QOR_EXAMPLE_LEVELS_H
#define QOR_EXAMPLE_LEVELS_H

#define LEVELS_UID_AUDIO "com.example.levels.audio"
#define LEVELS_UID_VIDEO "com.example.levels.video"
#define LEVELS_UID_IMAGE "com.example.levels.image"

#define LEVELS_PARAM_FLOOR "FloordBFS"
#define LEVELS_DEFAULT_FLOOR_DBFS (-120.0)

#define LEVELS_KEY_CHANNELS "Channels"
#define LEVELS_KEY_PEAK "PeakdBFS"
#define LEVELS_KEY_RMS "RMSdBFS"
#define LEVELS_KEY_LUMA "Luma"
#define LEVELS_KEY_RED "Red"
#define LEVELS_KEY_GREEN "Green"
#define LEVELS_KEY_BLUE "Blue"
#define LEVELS_KEY_WIDTH "Width"
#define LEVELS_KEY_HEIGHT "Height"

#define LEVELS_KEY_TRACK "Track"
#define LEVELS_KEY_SAMPLES "Samples"
#define LEVELS_KEY_TIME "Time"

#endif /* QOR_EXAMPLE_LEVELS_H */
