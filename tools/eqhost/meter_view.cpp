#include "meter_view.h"

#include <algorithm>

namespace eqhost {
namespace {

// At most this many frames of a block reach the meter: all that it reads.
constexpr std::int64_t kMeterFrames = 1024;
constexpr int kBarCells = 50;
constexpr auto kRedrawInterval = std::chrono::milliseconds(40);

// The meter's bins per band, for labels only: rows for rates above 16000 Hz,
// exactly 16000 Hz and below it. A bin b reads b / 64 cycles per averaged
// sample, and samples are averaged over 4, 2 or 1 frames in those rows.
constexpr int kBins[3][METER_BAND_COUNT] = {
    {1, 2, 3, 4, 5, 6, 7, 9, 12, 16},
    {1, 2, 4, 6, 8, 10, 14, 18, 22, 26},
    {1, 2, 4, 6, 10, 14, 18, 24, 30, 36},
};

}  // namespace

double MeterBandHz(std::int32_t sampleRate, int band) {
  const int row = sampleRate > 16000 ? 0 : (sampleRate == 16000 ? 1 : 2);
  const int averaged = 4 >> row;
  int bin = kBins[row][band];
  // Above half the averaged rate a cosine bin reads its mirror below it.
  if (bin > 32) bin = 64 - bin;
  return double(bin) * sampleRate / (64.0 * averaged);
}

MeterView::MeterView(std::int32_t sampleRate, bool live, std::FILE* out)
    : sampleRate_(sampleRate), live_(live), out_(out) {}

bool MeterView::Available() const {
  return sampleRate_ >= METER_MIN_RATE && sampleRate_ <= METER_MAX_RATE;
}

void MeterView::Update(const std::int16_t* samples, std::int64_t frames, std::int32_t channels,
                       std::int64_t done, std::int64_t total) {
  if (!Available()) return;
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
    return;
  }
  ++blocks_;
  for (int band = 0; band < METER_BAND_COUNT; ++band) sums_[band] += levels[band];

  if (!live_) {
    for (int band = 0; band < METER_BAND_COUNT; ++band) {
      std::fprintf(out_, band ? " %d" : "%d", static_cast<int>(levels[band]));
    }
    std::fputc('\n', out_);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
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
}

void MeterView::Finish() {
  if (!live_ || blocks_ == 0) return;
  std::int32_t means[METER_BAND_COUNT];
  for (int band = 0; band < METER_BAND_COUNT; ++band) {
    means[band] = static_cast<std::int32_t>((sums_[band] + blocks_ / 2) / blocks_);
  }
  Draw(means, "meter, first channel: mean level over " + std::to_string(blocks_) + " blocks");
}

void MeterView::Draw(const std::int32_t (&levels)[METER_BAND_COUNT], const std::string& heading) {
  // Back to the top of the previous picture, each line cleared as it is redrawn.
  if (drawn_) std::fprintf(out_, "\x1b[%dA", METER_BAND_COUNT + 1);
  std::fprintf(out_, "\r%s\x1b[K\n", heading.c_str());
  for (int band = 0; band < METER_BAND_COUNT; ++band) {
    const int cells = (levels[band] * kBarCells + METER_MAX_LEVEL / 2) / METER_MAX_LEVEL;
    std::string bar(static_cast<std::size_t>(cells), '#');
    bar.resize(kBarCells, ' ');
    std::fprintf(out_, "%7.0f Hz |%s| %3d\x1b[K\n", MeterBandHz(sampleRate_, band), bar.c_str(),
                 static_cast<int>(levels[band]));
  }
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace eqhost
