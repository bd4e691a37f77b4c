#include "meter_view.h"

#include <algorithm>
#include <cerrno>

#include "meter_bands.h"

namespace eqhost {
namespace {

// At most this many frames of a block reach the meter: all that it reads.
constexpr std::int64_t kMeterFrames = 1024;
constexpr int kBarCells = 50;
constexpr auto kRedrawInterval = std::chrono::milliseconds(40);

}  // namespace

MeterView::MeterView(std::int32_t sampleRate, bool live, std::FILE* out)
    : sampleRate_(sampleRate), live_(live), out_(out) {}

bool MeterView::Available() const {
  return sampleRate_ >= METER_MIN_RATE && sampleRate_ <= METER_MAX_RATE;
}

bool MeterView::Update(const std::int16_t* samples, std::int64_t frames, std::int32_t channels,
                       std::int64_t done, std::int64_t total) {
  if (!Available() || writeError_ != 0) return true;
  // The meter reads the first channel only, so that channel alone is handed
  // over: the same levels, for any channel count the equalizer takes.
  std::int16_t firstChannel[kMeterFrames];
  const std::int64_t count = std::min(frames, kMeterFrames);
  for (std::int64_t frame = 0; frame < count; ++frame) {
    firstChannel[frame] = samples[frame * channels];
  }
  std::int32_t levels[METER_BAND_COUNT] = {};
  if (tuGetWavFreqBand(firstChannel, static_cast<std::int32_t>(count * 2), 1, sampleRate_,
                       levels) != 0) {
    return true;
  }
  ++blocks_;
  for (int band = 0; band < METER_BAND_COUNT; ++band) sums_[band] += levels[band];

  if (!live_) {
    for (int band = 0; band < METER_BAND_COUNT; ++band) {
      std::fprintf(out_, band ? " %d" : "%d", static_cast<int>(levels[band]));
    }
    std::fputc('\n', out_);
    // A line at a time, so that a reader sees each block as it is done and
    // a reader that stops is noticed at once, whatever the file's length.
    return Flush();
  }
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return true;
  lastDraw_ = now;
  char heading[96];
  const double seconds = double(done) / sampleRate_;
  if (total > 0) {
    std::snprintf(heading, sizeof heading, "meter, first channel: %.1f s of %.1f s", seconds,
                  double(total) / sampleRate_);
  } else {
    std::snprintf(heading, sizeof heading, "meter, first channel: %.1f s", seconds);
  }
  Draw(levels, heading);
  return Flush();
}

void MeterView::Finish() {
  if (!live_ || blocks_ == 0 || writeError_ != 0) return;
  std::int32_t means[METER_BAND_COUNT];
  for (int band = 0; band < METER_BAND_COUNT; ++band) {
    means[band] = static_cast<std::int32_t>((sums_[band] + blocks_ / 2) / blocks_);
  }
  Draw(means, "meter, first channel: mean level over " + std::to_string(blocks_) + " blocks");
  Flush();
}

void MeterView::Draw(const std::int32_t (&levels)[METER_BAND_COUNT], const std::string& heading) {
  // Back to the top of the previous picture, each line cleared as it is redrawn.
  if (drawn_) std::fprintf(out_, "\x1b[%dA", METER_BAND_COUNT + 1);
  std::fprintf(out_, "\r%s\x1b[K\n", heading.c_str());
  for (int band = 0; band < METER_BAND_COUNT; ++band) {
    const int cells = (levels[band] * kBarCells + METER_MAX_LEVEL / 2) / METER_MAX_LEVEL;
    std::string bar(static_cast<std::size_t>(cells), '#');
    bar.resize(kBarCells, ' ');
    std::fprintf(out_, "%7.0f Hz |%s| %3d\x1b[K\n", eq_tools::MeterBandHz(sampleRate_, band),
                 bar.c_str(), static_cast<int>(levels[band]));
  }
  drawn_ = true;
}

bool MeterView::Flush() {
  if (std::fflush(out_) == 0 && std::ferror(out_) == 0) return true;
  writeError_ = errno != 0 ? errno : EIO;
  return false;
}

}  // namespace eqhost
