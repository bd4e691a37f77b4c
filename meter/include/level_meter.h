/*
 * The band level meter: ten display levels from 0 to 100 for one block of
 * interleaved signed 16-bit PCM. Plain C, usable from C and C++ hosts. It
 * needs no opening or closing and shares nothing with the equalizer.
 */
#ifndef DIZUVUZIVAZ_LEVEL_METER_H
#define DIZUVUZIVAZ_LEVEL_METER_H

#include <stdint.h>

/* As in the equalizer's header (a host may include either or both): visible
 * from the module, and the C calling convention on 32-bit Windows. */
#if defined(__GNUC__) && !defined(_WIN32)
#define EQ_API __attribute__((visibility("default")))
#else
#define EQ_API
#endif
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define EQ_CALL __cdecl
#else
#define EQ_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  METER_BAND_COUNT = 10, /* levels written on success, band 0 (lowest) first */
  METER_MAX_LEVEL = 100, /* the top of the display range */
  METER_MIN_CHANNELS = 1,
  METER_MAX_CHANNELS = 6,
  METER_MIN_RATE = 8000, /* Hz */
  METER_MAX_RATE = 48000 /* Hz */
};

/*
 * Analyses the first channel of `samples` (`length` bytes, `channels`
 * samples per frame, `sampleRate` Hz) and stores ten levels in `levels`.
 * Returns 0, or -1 when an argument is out of range or a pointer is null, in
 * which case nothing is written. At most 1024 frames are read per call. Two
 * meter calls must not run at the same time (they share one scratch array).
 */
EQ_API int32_t EQ_CALL tuGetWavFreqBand(const int16_t* samples, int32_t length, int32_t channels,
                                        int32_t sampleRate, int32_t* levels);

#ifdef __cplusplus
}
#endif

#endif /* DIZUVUZIVAZ_LEVEL_METER_H */
