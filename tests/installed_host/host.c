/* A host as an integrator writes one, built against the library from outside
 * its tree: both public headers, the engine opened on an empty store, one
 * block handed to it, the engine closed, and the meter read. Exit status 0
 * when every call answered as it should. */
#include <stdio.h>

#include "equalizer.h"
#include "level_meter.h"

int main(void) {
  /* Decoded audio may be read-only to the host: the engine only reads it. */
  static const int16_t block[8] = {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000};
  int16_t out[8] = {0};
  EQ_StreamParams stream = {0};
  int32_t levels[METER_BAND_COUNT] = {0};
  const int16_t loud = 32767;
  int failures = 0;

  /* Nothing stored yet: the open fails, but must still be paired with a close. */
  if (EQ_Init(&stream) != EQ_ERR_INVALID) {
    fprintf(stderr, "host: EQ_Init found settings in an empty store\n");
    ++failures;
  }
  stream.InBuffer = block;
  stream.InLength = (int32_t)sizeof block;
  stream.OutBuffer = out;
  stream.Channels = 2;
  stream.RateIndex = 1;
  if (EQ_Process(&stream) != EQ_DISABLED || out[0] != 0) {
    fprintf(stderr, "host: a block without settings was not passed by\n");
    ++failures;
  }
  if (EQ_UnInit(&stream) != EQ_OK) {
    fprintf(stderr, "host: EQ_UnInit failed\n");
    ++failures;
  }
  if (tuGetWavFreqBand(&loud, 2, 1, 8000, levels) != 0 || levels[0] != 32) {
    fprintf(stderr, "host: the meter did not answer as expected\n");
    ++failures;
  }
  if (failures == 0) printf("host: every call answered as expected\n");
  return failures == 0 ? 0 : 1;
}
