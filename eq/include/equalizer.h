/*
 * The equalizer's interface to a host: the stream record, the settings record,
 * the status codes and the three calls. Plain C, usable from C and C++ hosts.
 *
 * A host opens the engine with the address of its stream record, refills that
 * record before every block and passes the same address to every EQ_Process
 * and to EQ_UnInit. The settings are not passed here: the engine reads them
 * from the per-user store and re-reads them when the change signal fires.
 */
#ifndef DIZUVUZIVAZ_EQUALIZER_H
#define DIZUVUZIVAZ_EQUALIZER_H

#include <stddef.h>
#include <stdint.h>

/* The module's calls: visible from the module on ELF targets (everything else
 * in it is hidden; on Windows its module-definition file names the exports),
 * and C calls on 32-bit Windows even to a host built with another default
 * convention (stdcall, fastcall), whose stack they would otherwise corrupt.
 * The meter's header defines both macros identically, so that a host needs
 * only the folder of the header it includes. */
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

/* Status codes of EQ_Init, EQ_Process and EQ_UnInit. */
enum {
  EQ_OK = 0,
  EQ_ERR_INVALID = -1,        /* a record field out of range, or opening failed */
  EQ_ERR_SETTINGS_READ = -4,  /* the change signal fired but the settings could not be read */
  EQ_DISABLED = -21,          /* the settings switch the equalizer off; nothing written */
  EQ_ERR_CHANGE_SIGNAL = -108 /* the change signal could not be opened */
};

enum {
  EQ_BAND_COUNT = 10,      /* bands of the graphic equalizer */
  EQ_MAX_CHANNELS = 8,     /* history slots, hence the largest channel count */
  EQ_RATE_INDEX_COUNT = 6, /* coefficient sets, selected by RateIndex 0..5 */
  EQ_SETTINGS_SIZE = 56    /* bytes of the stored settings value */
};

/* Where the settings live in the current user's store, and the named signal
 * that a settings program raises after it has replaced the value. */
#define EQ_SETTINGS_KEY "Software\\Equalizer"
#define EQ_SETTINGS_VALUE "EQSettings"
#define EQ_CHANGE_SIGNAL_NAME "EQSettingsChanged"

/*
 * The host's stream record. The engine reads everything but the reserved
 * words and writes only OutLength. Lengths are in bytes of interleaved
 * signed 16-bit PCM; OutBuffer may equal InBuffer.
 */
typedef struct EQ_StreamParams {
  const int16_t* InBuffer;
  int32_t InLength;    /* 0 or more */
  uint32_t InReserved; /* never touched by the engine */
  int16_t* OutBuffer;  /* room for InLength bytes */
  int32_t OutLength;   /* set to InLength on EQ_OK */
  uint32_t OutReserved;
  int32_t Channels;  /* samples per frame, 1..8 */
  int32_t RateIndex; /* coefficient set, 0..5 */
} EQ_StreamParams;

/* The stored settings value, byte for byte: 14 little-endian 32-bit words. */
typedef struct EQ_Settings {
  int32_t Enabled;               /* 0 off, anything else on */
  int32_t PreampDb;              /* whole dB; used within -16..+16 */
  int32_t BandDb[EQ_BAND_COUNT]; /* whole dB, band 0 lowest; used within -16..+16 */
  int32_t Reserved;              /* never read */
  int32_t ClampBands;            /* band-limit flag of the engine's copy */
} EQ_Settings;

/* Opens the engine on the host's record: EQ_OK or EQ_ERR_INVALID. Pair every
 * EQ_Init with an EQ_UnInit, also one that failed: a failed EQ_Init may still
 * hold the change signal (later blocks come back EQ_DISABLED until the
 * settings program writes the value and raises it), and only EQ_UnInit lets
 * go of it. */
EQ_API int32_t EQ_CALL EQ_Init(EQ_StreamParams* stream);
/* Equalizes one block through the record given to EQ_Init. */
EQ_API int32_t EQ_CALL EQ_Process(EQ_StreamParams* stream);
/* Closes the engine and lets go of the change signal; always EQ_OK. */
EQ_API int32_t EQ_CALL EQ_UnInit(EQ_StreamParams* stream);

#ifdef __cplusplus
}
#endif

/* The layouts are shared with hosts by address, so every compiler that sees
 * this header checks them. */
#if defined(__cplusplus)
#define EQ_LAYOUT_CHECK(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define EQ_LAYOUT_CHECK(condition, message) _Static_assert(condition, message)
#endif

#ifdef EQ_LAYOUT_CHECK
EQ_LAYOUT_CHECK(sizeof(EQ_Settings) == EQ_SETTINGS_SIZE, "EQ_Settings must be 56 bytes");
EQ_LAYOUT_CHECK(offsetof(EQ_Settings, BandDb) == 8, "BandDb starts at byte 8");
EQ_LAYOUT_CHECK(offsetof(EQ_Settings, ClampBands) == 52, "ClampBands is the last word");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The handhelds' layout: eight 4-byte fields. */
EQ_LAYOUT_CHECK(sizeof(EQ_StreamParams) == 32, "EQ_StreamParams is 32 bytes on 32-bit targets");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, InLength) == 4, "InLength at offset 4");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, InReserved) == 8, "InReserved at offset 8");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, OutBuffer) == 12, "OutBuffer at offset 12");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, OutLength) == 16, "OutLength at offset 16");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, OutReserved) == 20, "OutReserved at offset 20");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, Channels) == 24, "Channels at offset 24");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, RateIndex) == 28, "RateIndex at offset 28");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* Same order, addresses naturally aligned to 8 bytes. */
EQ_LAYOUT_CHECK(sizeof(EQ_StreamParams) == 40, "EQ_StreamParams is 40 bytes on 64-bit targets");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, InLength) == 8, "InLength at offset 8");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, InReserved) == 12, "InReserved at offset 12");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, OutBuffer) == 16, "OutBuffer at offset 16");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, OutLength) == 24, "OutLength at offset 24");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, OutReserved) == 28, "OutReserved at offset 28");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, Channels) == 32, "Channels at offset 32");
EQ_LAYOUT_CHECK(offsetof(EQ_StreamParams, RateIndex) == 36, "RateIndex at offset 36");
#endif
#undef EQ_LAYOUT_CHECK
#endif

#endif /* DIZUVUZIVAZ_EQUALIZER_H */
