/* make-demo-media: writes the media the demo and the examples' tests analyze.
 *
 *   make-demo-media tone FILE.wav SECONDS [CHANNELS]
 *       a 1 kHz sine at -6 dBFS peak (half of full scale), 48 kHz, 16-bit PCM
 *   make-demo-media image FILE.bmp GREY
 *       a 64 x 48 24-bit BMP of one grey value (0 to 255)
 *   make-demo-media images FOLDER COUNT
 *       COUNT BMP files image0.bmp, image1.bmp, ...: image n is the grey 128 - 32 n
 */
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define SAMPLE_RATE 48000
#define TONE_HZ 1000.0
#define TONE_PEAK 0.5 /* -6.02 dBFS */
#define PI 3.14159265358979323846
#define IMAGE_WIDTH 64
#define IMAGE_HEIGHT 48

/* Stores the low byte first whatever the host's byte order, and drops bits above 16: 48000
   (0xBB80) becomes 80 BB. */
static void PutU16(uint8_t* at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
}

static void PutU32(uint8_t* at, uint32_t value) {
  PutU16(at, value & 0xFFFFu);
  PutU16(at + 2, value >> 16);
}

/* Reads errno, so it should follow the failing call closely. Its 1 travels up through the writers
   as the exit code. */
static int Failed(const char* path) {
  fprintf(stderr, "make-demo-media: cannot write %s: %s\n", path, strerror(errno));
  return 1;
}

static int WriteTone(const char* path, int seconds, int channels) {
  const uint32_t frames = (uint32_t)seconds * SAMPLE_RATE;
  /* The largest input main admits, 3600 seconds of 8 channels, gives 2,764,800,000 bytes, which
     still fits 32 bits. */
  const uint32_t dataBytes = frames * (uint32_t)channels * 2u;
  uint8_t header[44];
  memcpy(header, "RIFF", 4);
  /* The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. */
  PutU32(header + 4, 36 + dataBytes);
  memcpy(header + 8, "WAVEfmt ", 8);
  PutU32(header + 16, 16);
  PutU16(header + 20, 1); /* PCM */
  PutU16(header + 22, (uint32_t)channels);
  PutU32(header + 24, SAMPLE_RATE);
  PutU32(header + 28, SAMPLE_RATE * (uint32_t)channels * 2u);
  PutU16(header + 32, (uint32_t)channels * 2u);
  PutU16(header + 34, 16);
  memcpy(header + 36, "data", 4);
  PutU32(header + 40, dataBytes);
  FILE* file = fopen(path, "wb");
  if (file == NULL) return Failed(path);
  int ok = fwrite(header, sizeof(header), 1, file) == 1;
  for (uint32_t frame = 0; ok && frame < frames; ++frame) {
    /* One period takes 48 frames. The product is computed in double, so a large frame number
       cannot overflow it. */
    const double value = TONE_PEAK * sin(2.0 * PI * TONE_HZ * frame / SAMPLE_RATE);
    const int16_t sample = (int16_t)lrint(value * 32767.0);
    uint8_t bytes[2];
    PutU16(bytes, (uint16_t)sample);
    /* Every channel gets the same sample, interleaved frame by frame. */
    for (int channel = 0; ok && channel < channels; ++channel) {
      ok = fwrite(bytes, 2, 1, file) == 1;
    }
  }
  /* Closing flushes buffered data, so a full disk may show up only here. */
  if (fclose(file) != 0) ok = 0;
  return ok ? 0 : Failed(path);
}

static int WriteGreyImage(const char* path, int grey) {
  const uint32_t rowBytes = IMAGE_WIDTH * 3; /* a multiple of 4: no row padding */
  const uint32_t pixelBytes = rowBytes * IMAGE_HEIGHT;
  uint8_t header[54];
  memset(header, 0, sizeof(header));
  memcpy(header, "BM", 2);
  /* 54 header bytes plus 192 x 48 = 9216 pixel bytes make 9270. */
  PutU32(header + 2, sizeof(header) + pixelBytes);
  PutU32(header + 10, sizeof(header));
  PutU32(header + 14, 40);
  PutU32(header + 18, IMAGE_WIDTH);
  PutU32(header + 22, IMAGE_HEIGHT); /* positive: bottom-up */
  PutU16(header + 26, 1);
  PutU16(header + 28, 24);
  PutU32(header + 34, pixelBytes);
  FILE* file = fopen(path, "wb");
  if (file == NULL) return Failed(path);
  int ok = fwrite(header, sizeof(header), 1, file) == 1;
  uint8_t row[IMAGE_WIDTH * 3];
  /* Equal blue, green and red bytes make grey, and since all rows are alike one buffer serves for
     each. */
  memset(row, grey, sizeof(row));
  for (int y = 0; ok && y < IMAGE_HEIGHT; ++y) ok = fwrite(row, sizeof(row), 1, file) == 1;
  if (fclose(file) != 0) ok = 0;
  return ok ? 0 : Failed(path);
}

static int WriteImages(const char* folder, int count) {
  /* An existing folder is fine, but a missing parent is an error because mkdir creates one level
     only. */
  if (mkdir(folder, 0777) != 0 && errno != EEXIST) return Failed(folder);
  for (int n = 0; n < count; ++n) {
    char path[4096];
    snprintf(path, sizeof(path), "%s/image%d.bmp", folder, n);
    const int grey = 128 - 32 * n;
    /* Image 3 is 32 and image 4 is 0; later ones would be negative and are held at 0. The first
       failure stops the run and keeps the files already written. */
    if (WriteGreyImage(path, grey < 0 ? 0 : grey) != 0) return 1;
  }
  return 0;
}

/* Accepts only a whole decimal number within low to high, and leaves out untouched otherwise. The
   range is tested on the long before narrowing, and strtol's clamped result for a huge number
   falls outside it too. */
static int Number(const char* text, int low, int high, int* out) {
  char* end = NULL;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != 0 || value < low || value > high) return 0;
  *out = (int)value;
  return 1;
}

int main(int argc, char** argv) {
  int a = 0;
  /* The channel count when the optional argument is absent. */
  int b = 1;
  /* argc is tested first so that argv[3] exists. A right word with a bad number falls through to
     the usage text. */
  if (argc >= 4 && strcmp(argv[1], "tone") == 0 && Number(argv[3], 1, 3600, &a) &&
      (argc == 4 || (argc == 5 && Number(argv[4], 1, 8, &b)))) {
    return WriteTone(argv[2], a, b);
  }
  if (argc == 4 && strcmp(argv[1], "image") == 0 && Number(argv[3], 0, 255, &a)) {
    return WriteGreyImage(argv[2], a);
  }
  if (argc == 4 && strcmp(argv[1], "images") == 0 && Number(argv[3], 1, 1000, &a)) {
    return WriteImages(argv[2], a);
  }
  fputs("usage: make-demo-media tone FILE.wav SECONDS [CHANNELS]\n"
        "       make-demo-media image FILE.bmp GREY\n"
        "       make-demo-media images FOLDER COUNT\n",
        stderr);
  return 2;
}
