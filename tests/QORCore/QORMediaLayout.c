/* Checks from C that the media header compiles on its own and that its tables and the packed
 * pushed-media record keep their layout. The header asserts the same facts at compile time; this
 * program restates them at run time so a broken assertion macro cannot hide a change. */
#include <stddef.h>
#include <string.h>

#include "LayoutCheck.h"
#include "QOR/QORMedia.h"

int main(void) {
  CHECK(sizeof(MediaAccessSuite) == WORD(5));
  CHECK(offsetof(MediaAccessSuite, context) == WORD(0));
  CHECK(offsetof(MediaAccessSuite, GetVideoFormat) == WORD(1));
  CHECK(offsetof(MediaAccessSuite, GetAudioFormat) == WORD(2));
  CHECK(offsetof(MediaAccessSuite, GetVideoFrame) == WORD(3));
  CHECK(offsetof(MediaAccessSuite, GetAudioFrame) == WORD(4));

  CHECK(sizeof(HostMediaCallbacks) == WORD(5));
  CHECK(offsetof(HostMediaCallbacks, context) == WORD(0));
  CHECK(offsetof(HostMediaCallbacks, GetVideoFormat) == WORD(1));
  CHECK(offsetof(HostMediaCallbacks, GetAudioFormat) == WORD(2));
  CHECK(offsetof(HostMediaCallbacks, GetVideoFrame) == WORD(3));
  CHECK(offsetof(HostMediaCallbacks, GetAudioFrame) == WORD(4));

  CHECK(sizeof(PushMediaFormat) == 86);
  CHECK(QOR_PUSH_MEDIA_FORMAT_SIZE == 86);
  CHECK(offsetof(PushMediaFormat, hasAudio) == 0);
  CHECK(offsetof(PushMediaFormat, reserved1) == 1);
  CHECK(offsetof(PushMediaFormat, audioDuration) == 5);
  CHECK(offsetof(PushMediaFormat, audioChannels) == 21);
  CHECK(offsetof(PushMediaFormat, audioSampleRate) == 25);
  CHECK(offsetof(PushMediaFormat, audioSampleSize) == 29);
  CHECK(offsetof(PushMediaFormat, maxAudioBytes) == 33);
  CHECK(offsetof(PushMediaFormat, hasVideo) == 37);
  CHECK(offsetof(PushMediaFormat, reserved38) == 38);
  CHECK(offsetof(PushMediaFormat, videoDuration) == 42);
  CHECK(offsetof(PushMediaFormat, videoWidth) == 58);
  CHECK(offsetof(PushMediaFormat, videoHeight) == 62);
  CHECK(offsetof(PushMediaFormat, frameRate) == 66);
  CHECK(offsetof(PushMediaFormat, maxVideoBytes) == 82);

  /* Packed: an array of records has no gaps, so a record may start at any byte. */
  {
    PushMediaFormat formats[2];
    CHECK((size_t)((unsigned char*)&formats[1] - (unsigned char*)&formats[0]) == 86);
  }
  /* The fraction fields hold the numerator first, little-endian. */
  {
    PushMediaFormat format;
    unsigned char bytes[86];
    SFrac64Value rate = {30000, 1001};
    memset(&format, 0, sizeof(format));
    memcpy(&format.frameRate, &rate, sizeof(rate));
    memcpy(bytes, &format, sizeof(bytes));
    CHECK(bytes[66] == 0x30 && bytes[67] == 0x75 && bytes[74] == 0xE9 && bytes[75] == 0x03);
  }

  CHECK(sizeof(SFrac64) == 16);
  return LayoutCheckSummary();
}
