#include "progress_bar.h"

#include <string>

namespace eqhost {
namespace {

constexpr int kBarCells = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, std::int32_t sampleRate, std::int64_t totalFrames)
    : out_(out), sampleRate_(sampleRate), total_(totalFrames) {}

void ProgressBar::Update(std::int64_t doneFrames) {
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  drawn_ = true;
  if (total_ <= 0) {
    // A stream's length is not known: only how far it has come.
    std::fprintf(out_, "\r%.1f s\x1b[K", double(doneFrames) / sampleRate_);
    std::fflush(out_);
    return;
  }
  const double fraction = total_ > 0 ? double(doneFrames) / double(total_) : 0.0;
  const int cells = static_cast<int>(fraction * kBarCells);
  std::string bar(static_cast<std::size_t>(cells < kBarCells ? cells : kBarCells), '#');
  bar.resize(kBarCells, '.');
  std::fprintf(out_, "\r[%s] %3d%%  %.1f s of %.1f s\x1b[K", bar.c_str(),
               static_cast<int>(fraction * 100), double(doneFrames) / sampleRate_,
               double(total_) / sampleRate_);
  std::fflush(out_);
}

void ProgressBar::Finish() {
  if (drawn_) std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
}

}  // namespace eqhost
