/* The public header compiled as C, linked against the shared module: the
 * layout checks in the header run under the C compiler, and the calls that
 * need no store behave. */
#include <stdio.h>

#include "equalizer.h"
#include "level_meter.h"

int main(void) {
  EQ_StreamParams stream = {0};
  int failures = 0;
  if (EQ_Process(NULL) != EQ_ERR_INVALID) {
    fprintf(stderr, "EQ_Process(NULL) was not rejected\n");
    ++failures;
  }
  if (EQ_Process(&stream) != EQ_ERR_INVALID) {
    fprintf(stderr, "an empty record was not rejected\n");
    ++failures;
  }
  if (EQ_UnInit(&stream) != EQ_OK || EQ_UnInit(NULL) != EQ_OK) {
    fprintf(stderr, "EQ_UnInit did not succeed\n");
    ++failures;
  }
  {
    const int16_t frame[1] = {32767};
    int32_t levels[METER_BAND_COUNT] = {0};
    if (tuGetWavFreqBand(NULL, 2, 1, 8000, levels) != -1 ||
        tuGetWavFreqBand(frame, 2, 1, 8000, levels) != 0 || levels[0] != 32) {
      fprintf(stderr, "the meter did not answer as expected\n");
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
