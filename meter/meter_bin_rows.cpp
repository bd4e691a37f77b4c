#include "meter_tables.h"

// Row order follows MeterRow. In the row below 16000 Hz, bin 36 lies above
// half the sampling rate (bin 32): its weights are those of bin 28 negated,
// so that band measures 28/64 of the rate.
const std::int16_t MeterBinRows[kMeterRowCount][METER_BAND_COUNT] = {
    {1, 2, 3, 4, 5, 6, 7, 9, 12, 16},      // above 16000 Hz
    {1, 2, 4, 6, 8, 10, 14, 18, 22, 26},   // exactly 16000 Hz
    {1, 2, 4, 6, 10, 14, 18, 24, 30, 36},  // below 16000 Hz
};
