// Compiled for 32-bit Windows only, with stdcall as this file's default
// convention (-mrtd), as a host built that way includes the headers. The
// module's calls must still be C calls there: called as stdcall, each would
// have its arguments popped twice and the host's stack corrupted. The names
// alone do not show it (both conventions link to _EQ_Init), the types do.
#include <cstdint>

#include "equalizer.h"
#include "level_meter.h"

namespace {

using EngineCall = std::int32_t(__cdecl*)(EQ_StreamParams*);
using MeterCall = std::int32_t(__cdecl*)(const std::int16_t*, std::int32_t, std::int32_t,
                                         std::int32_t, std::int32_t*);

[[maybe_unused]] constexpr EngineCall kEngineCalls[] = {&EQ_Init, &EQ_Process, &EQ_UnInit};
[[maybe_unused]] constexpr MeterCall kMeterCall = &tuGetWavFreqBand;

}  // namespace
