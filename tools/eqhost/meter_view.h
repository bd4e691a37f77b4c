// eqhost's view of the level meter: the module's tuGetWavFreqBand run on the
// first channel of every output block, shown as a live bar display on a
// terminal, or as one line of ten levels per block otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "level_meter.h"

namespace eqhost {

class MeterView {
 public:
  // `live` draws bars on `out` (a terminal); otherwise each block is a line.
  MeterView(std::int32_t sampleRate, bool live, std::FILE* out);

  // False when the meter cannot read this sampling rate; then nothing is shown.
  bool Available() const;

  // Meters one block of interleaved frames. `done` and `total` (frames, total
  // 0 when unknown) are shown beside the live bars. Each line or picture is
  // written out at once; when that fails (its reader has gone away), the
  // meter stops and Update returns false, that once; WriteError() then
  // tells why.
  bool Update(const std::int16_t* samples, std::int64_t frames, std::int32_t channels,
              std::int64_t done, std::int64_t total);

  // Leaves the live display showing each band's mean level over the file.
  void Finish();

  int WriteError() const { return writeError_; }

 private:
  void Draw(const std::int32_t (&levels)[METER_BAND_COUNT], const std::string& heading);
  // False, and the meter stopped, when `out_` could not take what was written.
  bool Flush();

  std::int32_t sampleRate_;
  bool live_;
  std::FILE* out_;
  bool drawn_ = false;
  int writeError_ = 0;  // errno of the failed write; the meter has stopped
  std::int64_t blocks_ = 0;
  std::int64_t sums_[METER_BAND_COUNT] = {};
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace eqhost
