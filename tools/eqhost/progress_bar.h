// A progress bar on a terminal for long files: redrawn in place a few times
// a second, and wiped when the work ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace eqhost {

class ProgressBar {
 public:
  ProgressBar(std::FILE* out, std::int32_t sampleRate, std::int64_t totalFrames);
  void Update(std::int64_t doneFrames);
  void Finish();

 private:
  std::FILE* out_;
  std::int32_t sampleRate_;
  std::int64_t total_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace eqhost
