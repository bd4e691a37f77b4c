// How many output samples the engine's output stage saturated, and how far
// beyond full scale they would have gone, for eqhost's summary.
//
// EQ_Process saturates inside the module, so the values before saturation
// are found again on an instance of eqhost's own: a copy of the instance as
// the block found it, run through the engine's own filter bank on the same
// input with other preamp gains. Only the output stage, the last step, reads
// the preamp gain G: it turns each sample's sum m (the input plus the band
// terms, which no gain touches) into floor((m * G + b) / 2^28), b being 0 in
// the device arithmetic and 2^27 in the clean one, and saturates that to 16
// bits. So a run with a gain G' shows every m through a known function: a
// view (G' small enough that nothing saturates) puts each m in a narrow
// interval, and a test (G' chosen so that saturation starts exactly at a
// threshold t) tells of each sample exactly whether m >= t. A sample is
// clipped when its value with the block's own G lies outside -32768..32767;
// tests at the two thresholds of that decide it, and a binary search by
// tests finds the loudest value. Only blocks with a sample at full scale are
// run again, so a file that does not clip costs one copy of the instance
// and of the input per block, and a scan of the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_state.h"

namespace eqhost {

class ClipCount {
 public:
  // For blocks of up to `blockSamples` samples (frames times channels).
  explicit ClipCount(std::int64_t blockSamples);

  // Before EQ_Process: keeps the instance and the block's input as the
  // engine is about to take them.
  void Before(const EQ_State& instance, const std::int16_t* input, std::int64_t samples);

  // After an EQ_Process that returned EQ_OK for that block: measures the
  // samples of `output` (the engine's) that sit at full scale.
  void After(const EQ_State& instance, const std::int16_t* output);

  // Samples whose value before saturation lay outside -32768..32767.
  std::int64_t Clipped() const { return clipped_; }

  // Samples at full scale that could not be measured: in the device
  // arithmetic, those whose output stage product may have wrapped in 32
  // bits (a sum beyond 2^57 / G, some five thousand times full scale).
  std::int64_t Unmeasured() const { return unmeasured_; }

  // The loudest clipped sample's level in dB over full scale (32767 above
  // zero, 32768 below), or 0 with nothing clipped.
  double PeakDb() const;

  // The largest whole-dB preamp at which the loudest sample on each side
  // would not have clipped, the other settings as they were when it played;
  // false when even the lowest, -16 dB, is not enough.
  bool SuggestedPreamp(std::int32_t* preampDb) const;

  // "N samples clipped, up to +X dB over full scale; try eqctl set
  // --preamp P", or "" when nothing clipped and nothing went unmeasured.
  std::string Summary() const;

 private:
  // The loudest value on one side so far, with what the suggestion needs.
  struct Peak {
    std::int64_t Value = 0;     // before saturation; 0 while there is none
    std::int64_t Sum = 0;       // the sum m furthest from zero with that value
    std::int32_t PreampDb = 0;  // the preamp level in force, within -16..+16
    std::int64_t Bias = 0;      // of the arithmetic in force
  };

  // Where a sample's value before saturation lies; the sides are the signs
  // that FindPeak measures their distance from zero with.
  static constexpr int kClippedAbove = 1, kClippedBelow = -1, kWithin = 0, kUnknown = 2;

  // The measurement of one sample at full scale.
  struct Sample {
    std::int64_t Index;      // in the block
    std::int64_t Low, High;  // the interval its sum m is known to lie in
    int Side;
  };

  bool Prepare(const EQ_State& instance);
  bool Run(std::int32_t gain, const EQ_State& instance);
  bool View(std::int32_t gain, const EQ_State& instance, std::int64_t bias);
  void Measure(const EQ_State& instance);
  void FindPeak(const EQ_State& instance, int side, std::int64_t bias);

  std::vector<std::int16_t> input_, pass_;
  std::int64_t samples_ = 0;
  EQ_State before_{}, probe_{}, work_{};
  EQ_StreamParams stream_{};
  std::vector<Sample> measured_;
  std::int64_t lastBound_ = 0;  // the largest |m| at full scale in the last block measured
  std::int64_t clipped_ = 0, unmeasured_ = 0;
  bool lost_ = false;  // a copy did not follow the engine; nothing more is measured
  Peak top_, bottom_;
};

}  // namespace eqhost
