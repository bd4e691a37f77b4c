#include "host_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "clip_count.h"
#include "command_line.h"
#include "engine_notes.h"
#include "equalizer.h"
#include "interruption.h"
#include "level_publication.h"
#include "meter_view.h"
#include "progress_bar.h"

namespace eqhost {
namespace {

using eq_tools::kExitFailure;
using eq_tools::kExitOk;
using eq_tools::Report;

// Files shorter than this finish too quickly for a progress bar to help.
constexpr std::int64_t kLongFileSeconds = 30;

// Frames per read and write of the files: few enough calls that the file
// I/O costs about what a plain copy does, in a buffer that stays small.
constexpr std::int64_t kChunkFrames = 16384;

enum class Step { kGo, kEnded, kInterrupted };

// Waits for a line on standard input. Read a byte at a time, straight from
// the descriptor, so that nothing waits unseen in a buffer while the wait
// watches for interruptions.
Step WaitForStep(std::int64_t block) {
  std::fprintf(stderr, "%s: before block %lld; waiting for a line on standard input\n", kProgram,
               static_cast<long long>(block));
  std::fflush(stderr);
  for (;;) {
    if (!WaitForInput(STDIN_FILENO)) return Step::kInterrupted;
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Step::kEnded;
    if (c == '\n') return Step::kGo;
  }
}

std::string Where(std::int64_t block, std::int64_t frame) {
  return "at block " + std::to_string(block) + " (frame " + std::to_string(frame) + ")";
}

// One EQ_Process for the block in `stream`, as a player would take its
// answer: a block the engine did not filter plays as it came, and only a
// failure that is not about the settings stops the run (false). A block
// the engine filtered has its clipped samples counted.
bool Equalize(EQ_StreamParams& stream, std::int64_t block, std::int64_t frame,
              const HostSettings& settings, ChangeSignalNotes& signalNotes, ClipCount& clips) {
  clips.Before(EngineInstance, stream.InBuffer, stream.InLength / 2);
  std::int32_t status = EQ_Process(&stream);
  if (status == EQ_ERR_SETTINGS_READ) {
    // The poll has consumed the signal, so the same block once more is
    // filtered with the settings in force before (or declined, if none).
    Report(kProgram, "note",
           "EQ_Process returned " + StatusName(status) + " " + Where(block, frame) +
               ": the changed settings could not be read; the previous ones stay in use");
    status = EQ_Process(&stream);
  }
  if (status == EQ_OK) clips.After(EngineInstance, stream.OutBuffer);
  switch (status) {
    case EQ_OK:
    case EQ_DISABLED:
    case EQ_ERR_SETTINGS_READ:  // once more: another signal, still unreadable
    case EQ_ERR_CHANGE_SIGNAL:  // the block passes through
      if (const std::string note = signalNotes.After(status, Where(block, frame)); !note.empty()) {
        Report(kProgram, "note", note);
      }
      return true;
    default:
      Report(kProgram, settings.InputName,
             "EQ_Process returned " + StatusName(status) + " " + Where(block, frame) + "; stopped");
      return false;
  }
}

// What the settings page calls the run: the input's file name.
std::string SourceName(const std::string& input) {
  const std::size_t slash = input.find_last_of('/');
  return "eqhost " + (slash == std::string::npos ? input : input.substr(slash + 1));
}

// A truncated input, as a player would take it: what could be read is
// played, with a note; only when nothing could be the run fails.
int ReportAnEarlyEnd(const std::string& input, std::int64_t done, std::int64_t stated,
                     const std::string& readError) {
  if (readError.empty() && done >= stated) return kExitOk;
  std::string text = stated > done ? "input ended early: " + std::to_string(done) + " of " +
                                         std::to_string(stated) + " frames"
                                   : "input ended early after " + std::to_string(done) + " frames";
  if (!readError.empty()) text += " (" + readError + ")";
  if (done == 0) {
    Report(kProgram, input, text + "; nothing to write");
    return kExitFailure;
  }
  Report(kProgram, "note", input + ": " + text);
  return kExitOk;
}

}  // namespace

int RunHost(const HostSettings& settings, InputFile& input, SoundSink& output) {
  const std::int32_t channels = input.Channels();
  const std::int32_t rate = input.SampleRate();
  const std::int64_t total = input.Frames() > 0 ? input.Frames() : 0;

  std::optional<MeterView> meter;
  if (settings.Meter) {
    meter.emplace(rate, isatty(fileno(settings.MeterOut)) == 1, settings.MeterOut);
    if (!meter->Available()) {
      Report(kProgram, settings.InputName,
             "the meter reads 8000 to 48000 Hz, not " + std::to_string(rate) +
                 " Hz; no meter is shown");
    }
  }
  // The live meter shows the progress itself; a bar beside it would garble both.
  const bool liveMeter = meter && meter->Available() && isatty(fileno(settings.MeterOut)) == 1;
  std::optional<ProgressBar> progress;
  if (isatty(STDERR_FILENO) == 1 && !liveMeter && !settings.Step &&
      (settings.Realtime || total >= kLongFileSeconds * rate)) {
    progress.emplace(stderr, rate, total);
  }

  // The file is read and written in chunks of whole engine blocks, while
  // the engine still gets one block per call as a player would hand it; a
  // block at a time when paced, so that a stream's reader gets each in time.
  const std::int64_t blocksPerChunk =
      settings.Realtime ? 1 : std::max<std::int64_t>(1, kChunkFrames / settings.FramesPerBlock);
  const std::int64_t chunkFrames = blocksPerChunk * settings.FramesPerBlock;
  std::vector<std::int16_t> chunk(static_cast<std::size_t>(chunkFrames * channels));
  ClipCount clips(settings.FramesPerBlock * channels);
  EQ_StreamParams stream{};
  if (const std::int32_t status = EQ_Init(&stream); status != EQ_OK) {
    // As a player would: go on, and blocks pass through until settings arrive.
    Report(kProgram, "note",
           "EQ_Init returned " + StatusName(status) +
               ": the settings could not be read, or the store's change signal not opened; "
               "blocks pass through until settings are written and signalled");
  }
  // Fixed for the run; the engine writes only OutLength.
  stream.Channels = channels;
  stream.RateIndex = settings.RateIndex;
  // The instance's own set, given as the plugins give theirs: after the
  // clear of EQ_Init, before the first block builds the filters, and kept
  // until EQ_UnInit clears it. The exported calls never set it.
  EngineInstance.CoefficientSet = settings.CoefficientSet;
  // The clean arithmetic's silence rule counts its quarter second at the
  // rate the set was derived for, as the plugins' does.
  EngineInstance.CoefficientSetRateHz = settings.CoefficientSet != nullptr ? rate : 0;

  // The output's levels for the settings page, while the run lasts.
  std::optional<LevelPublication> published;
  published.emplace(SourceName(settings.InputName), rate);

  bool stepping = settings.Step;
  ChangeSignalNotes signalNotes;
  const auto start = std::chrono::steady_clock::now();
  std::int64_t index = 0;  // of the engine block
  std::int64_t done = 0;
  int exitStatus = kExitOk;
  bool stopped = false;
  std::string readError;  // the input has no more after one
  while (!stopped && readError.empty() && Interruption() == 0) {
    const std::int64_t frames = input.Read(chunk.data(), chunkFrames, &readError);
    if (frames == 0) break;

    std::int64_t chunkDone = 0;
    for (; chunkDone < frames; ++index) {
      if (Interruption() != 0) {
        stopped = true;
        break;
      }
      if (stepping) {
        const Step step = WaitForStep(index);
        if (step == Step::kInterrupted) {
          stopped = true;
          break;
        }
        stepping = step == Step::kGo;
      }
      const std::int64_t blockFrames = std::min(settings.FramesPerBlock, frames - chunkDone);
      std::int16_t* block = chunk.data() + chunkDone * channels;

      // The output goes back into the same buffer, which the engine allows;
      // a block it declines (switched off) is played as it came.
      stream.InBuffer = block;
      stream.InLength = static_cast<std::int32_t>(blockFrames * channels * 2);
      stream.OutBuffer = block;
      if (!Equalize(stream, index, done, settings, signalNotes, clips)) {
        exitStatus = kExitFailure;
        stopped = true;
        break;
      }

      if (meter && !meter->Update(block, blockFrames, channels, done + blockFrames, total) &&
          Interruption() == 0) {
        Report(kProgram, "standard output",
               std::string("cannot write the meter's levels (") +
                   std::strerror(meter->WriteError()) +
                   "); the meter stops, and the equalizing goes on");
      }
      published->Take(block, blockFrames, channels);
      chunkDone += blockFrames;
      done += blockFrames;
      if (progress) progress->Update(done);
      if (settings.Realtime &&
          !SleepUntil(start + std::chrono::microseconds(done * 1000000 / rate))) {
        stopped = true;
        break;
      }
    }
    // A run that stops early is discarded whole, so only whole chunks matter.
    std::string why;
    if (!stopped && !output.Write(chunk.data(), chunkDone, &why)) {
      if (!why.empty()) Report(kProgram, settings.OutputName, why);
      exitStatus = kExitFailure;
      break;
    }
  }
  published.reset();
  EQ_UnInit(&stream);
  if (progress) progress->Finish();
  if (meter) meter->Finish();
  if (exitStatus == kExitOk && !stopped && Interruption() == 0) {
    exitStatus = ReportAnEarlyEnd(settings.InputName, done, input.StatedFrames(), readError);
    if (const std::string summary = clips.Summary(); exitStatus == kExitOk && !summary.empty()) {
      Report(kProgram, settings.InputName, summary);
    }
  }
  return exitStatus;
}

}  // namespace eqhost
