// eqhost: plays a sound file through the equalizer as a media player would,
// into another sound file, with the settings of the current user's store.
#include <string>
#include <vector>

#include "coefficient_rule.h"
#include "command_line.h"
#include "engine_state.h"
#include "host_loop.h"
#include "interruption.h"
#include "levels.h"
#include "rate_sets.h"
#include "sound_files.h"
#include "sound_format.h"
#include "store_diagnosis.h"

namespace {

using eq_tools::kExitFailure;
using eq_tools::kExitRefused;
using eq_tools::Report;
using eqhost::kProgram;

constexpr std::int32_t kMaxBlockBytes = 1 << 24;

constexpr char kFooter[] =
    "The coefficient set follows the input's sampling rate: 48000 Hz 0, 44100 Hz 1, 22050 Hz 2, "
    "11025 Hz 3, 16000 Hz 4, 8000 Hz 5; any other rate (96000 Hz, 192000 Hz, ...) gets a set "
    "derived by the rule the stored ones follow, as the plugins do, with the band centres of the "
    "nearest stored set. --rate-index forces a stored set whatever the rate.\n"
    "Settings that cannot be read, or a store whose change signal cannot be opened, do not stop "
    "the run: the previous settings stay in use, or the blocks pass through, with a note.\n"
    "SIGINT, SIGTERM and SIGHUP stop the run, leave OUT as it was and end eqhost by that same "
    "signal; one that eqhost was started with ignored (nohup) stays ignored.\n"
    "At the end, a line on standard error says how many samples the output stage clipped, how far "
    "over full scale they would have gone and which preamp would have avoided it.\n"
    "Standard output is only the meter's: when its reader goes away (--meter | head), the meter "
    "stops with a note and the equalizing goes on; OUT is written, exit status 0.\n"
    "Exit status: 0 OUT written; 1 the input could not be read or is not usable, the equalizer "
    "rejected a block, the settings store has no location, OUT is a folder, not a regular file or "
    "not writable, or OUT could not be written (OUT is then left as it was); 2 the command line or "
    "a relative EQ_HOME or HOME was refused.\n";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Plays a sound file through the equalizer into another, as 16-bit PCM.", kProgram};
  app.footer(kFooter);
  std::string inputPath, outputPath, rateIndexText, blockBytesText, arithmeticText;
  eqhost::HostSettings settings;
  app.add_option("IN", inputPath, "sound file to read (any format libsndfile reads)")
      ->required()
      ->type_name("");
  app.add_option("OUT", outputPath, "sound file to write; its extension names the format")
      ->required()
      ->type_name("");
  CLI::Option* rateIndexOption =
      app.add_option("--rate-index", rateIndexText, "coefficient set 0 to 5 instead of the rate's")
          ->type_name("N");
  CLI::Option* blockBytesOption =
      app.add_option("--block-bytes", blockBytesText,
                     "bytes per block, whole frames (default 1024 frames)")
          ->type_name("B");
  CLI::Option* arithmeticOption =
      app.add_option("--arithmetic", arithmeticText,
                     "clean (the default: the same response without the low bands' DC offset) "
                     "or device (the module exactly, to the bit of the original devices)")
          ->type_name("clean|device");
  app.add_flag("--meter", settings.Meter,
               "show the output's ten meter levels: live bars on a terminal, else one line of "
               "ten numbers per block on standard output");
  app.add_flag("--realtime", settings.Realtime, "pace the blocks at the input's own rate");
  app.add_flag("--step", settings.Step,
               "before each block, say so on standard error and wait for a line on standard "
               "input; once it ends, run on (for tests that change settings between blocks)");
  if (const int status = eq_tools::ParseCommandLine(app, argc, argv); status >= 0) return status;
  if (const int status = eq_tools::CheckStoreLocation(kProgram); status >= 0) return status;

  settings.InputName = inputPath;
  settings.OutputName = outputPath;
  std::int32_t rateIndex = 0;
  if (*rateIndexOption && !eq_tools::ParseRateIndex(rateIndexText, &rateIndex)) {
    Report(kProgram, "--rate-index " + rateIndexText, "not a rate index; they are 0 to 5");
    return kExitRefused;
  }
  if (*arithmeticOption && arithmeticText != "device" && arithmeticText != "clean") {
    Report(kProgram, "--arithmetic " + arithmeticText, "not an arithmetic; give clean or device");
    return kExitRefused;
  }
  // eqhost makes files that people keep, so it takes the clean arithmetic
  // whatever the module's build flavour, unless asked for the module's
  // exact output. Taken when EQ_Init clears the engine.
  SelectEngineArithmetic(arithmeticText == "device" ? EQ_ARITHMETIC_DEVICE : EQ_ARITHMETIC_CLEAN);
  std::int32_t blockBytes = 0;
  if (*blockBytesOption && (!eq_tools::ParseDecimal(blockBytesText, false, &blockBytes) ||
                            blockBytes <= 0 || blockBytes > kMaxBlockBytes)) {
    Report(kProgram, "--block-bytes " + blockBytesText,
           "not a block size; give 1 to " + std::to_string(kMaxBlockBytes) + " bytes");
    return kExitRefused;
  }
  int format = 0;
  std::string why;
  if (!eq_tools::OutputFormatFor(outputPath, 0, 0, &format, &why)) {
    Report(kProgram, outputPath, why);
    return kExitRefused;
  }
  if (eqhost::SameFile(inputPath, outputPath)) {
    Report(kProgram, outputPath, "is the input file itself; write to another file");
    return kExitRefused;
  }
  std::string outputTarget;
  if (!eqhost::OutputTarget(outputPath, &outputTarget, &why)) {
    Report(kProgram, outputPath, why);
    return kExitFailure;
  }

  eqhost::InputFile input;
  if (!input.Open(inputPath, &why)) {
    Report(kProgram, inputPath, why);
    return kExitFailure;
  }
  const std::int32_t channels = input.Channels();
  if (channels < 1 || channels > EQ_MAX_CHANNELS) {
    Report(kProgram, inputPath, std::to_string(channels) + " channels; the equalizer takes 1 to 8");
    return kExitFailure;
  }
  const std::int32_t frameBytes = 2 * channels;
  if (*blockBytesOption && blockBytes % frameBytes != 0) {
    Report(kProgram, "--block-bytes " + blockBytesText,
           "not a whole number of frames; a frame of " + inputPath + " is " +
               std::to_string(frameBytes) + " bytes");
    return kExitRefused;
  }
  settings.FramesPerBlock = *blockBytesOption ? blockBytes / frameBytes : 1024;
  if (!eq_tools::OutputFormatFor(outputPath, channels, input.SampleRate(), &format, &why)) {
    Report(kProgram, outputPath, why);
    return kExitRefused;
  }
  // A plain WAV has no place for the loudspeakers of its channels (5.1,
  // 7.1, ...); its extensible form, under the same extension, has.
  const std::vector<int> channelMap = input.ChannelMap();
  if (!channelMap.empty() && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    format = SF_FORMAT_WAVEX | (format & SF_FORMAT_SUBMASK);
  }

  // At a rate with no stored set the engine filters with one derived for
  // the rate, as the plugins do, so that the bands sit where they would at
  // a stored rate and the output equals the plugins'.
  EQ_BandSection derivedSet[EQ_BAND_COUNT];
  if (*rateIndexOption) {
    settings.RateIndex = rateIndex;
  } else {
    settings.CoefficientSet =
        coefficient_rule::SetForRate(input.SampleRate(), derivedSet, &settings.RateIndex);
  }

  // From here on a stop signal must not end the process before the
  // temporary output is removed.
  eqhost::WatchForInterruptions();
  eqhost::OutputFile output;
  if (!output.Create(outputTarget, format, channels, input.SampleRate(), input.TextTags(),
                     channelMap, &why)) {
    Report(kProgram, outputPath, why);
    return kExitFailure;
  }
  const int status = eqhost::RunHost(settings, input, output);
  if (const int signalNumber = eqhost::Interruption(); signalNumber != 0) {
    output.Discard();
    eqhost::EndBySignal(signalNumber);
  }
  if (status != 0) return status;
  if (!output.Commit(&why)) {
    Report(kProgram, outputPath, why);
    return kExitFailure;
  }
  return 0;
}
