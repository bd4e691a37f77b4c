#include "meter_bands.h"

#include "meter_tables.h"

namespace eq_tools {

double MeterBandHz(std::int32_t sampleRate, int band) {
  // A bin b reads b / 64 cycles per averaged sample; samples are averaged
  // over 4 frames above 16000 Hz, 2 at 16000 Hz and 1 below.
  const MeterRow row =
      sampleRate > 16000 ? kRowAbove16000 : (sampleRate == 16000 ? kRowAt16000 : kRowBelow16000);
  const int averaged = sampleRate > 16000 ? 4 : (sampleRate == 16000 ? 2 : 1);
  int bin = MeterBinRows[row][band];
  // Above half the averaged rate a cosine bin reads its mirror below it.
  if (bin > 32) bin = 64 - bin;
  return double(bin) * sampleRate / (64.0 * averaged);
}

}  // namespace eq_tools
