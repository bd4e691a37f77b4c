// Linear gain in Q27 per whole dB level, -16 dB first: round(2^27 * g) with
// g = 10^(dB/20) rounded to nine decimals (which puts -13 dB and +2 dB one
// above the unrounded product). A test re-derives every entry.
#include "filter_tables.h"

const std::int32_t GainTableQ27[kGainTableSize] = {
    21272076,  23867662,  26779957,  30047607,   // from -16 dB
    33713969,  37827695,  42443372,  47622247,   // from -12 dB
    53433040,  59952857,  67268212,  75476175,   // from -8 dB
    84685661,  95018875,  106612931, 119621676,  // from -4 dB
    134217728, 150594768, 168970109, 189587580,  // from +0 dB
    212720763, 238676622, 267799575, 300476065,  // from +4 dB
    337139690, 378276954, 424433723, 476222470,  // from +8 dB
    534330399, 599528569, 672682118, 754761750,  // from +12 dB
    846856612,                                   // from +16 dB
};
