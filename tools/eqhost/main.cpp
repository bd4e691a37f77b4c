// eqhost: plays a sound file through the equalizer as a media player would,
// into another sound file, with the settings of the current user's store.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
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
#include "stream_output.h"

namespace {

using eq_tools::kExitFailure;
using eq_tools::kExitRefused;
using eq_tools::Report;
using eqhost::kProgram;

constexpr std::int32_t kMaxBlockBytes = 1 << 24;
// The highest rate a raw stream may state: well above any that sound
// hardware runs at (768 kHz).
constexpr std::int32_t kMaxRate = 1000000;
constexpr std::int32_t kMaxJobs = 1024;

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
    "With --output-dir, each IN is equalized into DIR under its own name by an eqhost run of its "
    "own (the module has one engine instance per process), --jobs at once; outputs that exist are "
    "skipped unless --force; the summary names the files that failed.\n"
    "IN - reads standard input (WAV, AIFF or AU streams; raw with --input-raw) and OUT - writes "
    "standard output (a WAV, AU or raw stream, --format); the meter and every message then go to "
    "standard error, and a reader of OUT - that goes away ends eqhost by SIGPIPE.\n"
    "Exit status: 0 OUT written; 1 the input could not be read or is not usable, the equalizer "
    "rejected a block, the settings store has no location, OUT is a folder, not a regular file or "
    "not writable, or OUT could not be written (OUT is then left as it was); 2 the command line or "
    "a relative EQ_HOME or HOME was refused. With --output-dir: 0 every file written or skipped, "
    "1 a file failed, 2 the plan was refused (two INs with one name, IN -).\n";

// "RATE,CHANNELS" for --input-raw.
bool ParseRawLayout(const std::string& text, eqhost::RawLayout* layout) {
  const auto comma = text.find(',');
  std::string why;
  return comma != std::string::npos &&
         eq_tools::ParseNumberInRange(text.substr(0, comma), 1, kMaxRate, &layout->Rate, &why) &&
         eq_tools::ParseNumberInRange(text.substr(comma + 1), 1, EQ_MAX_CHANNELS, &layout->Channels,
                                      &why);
}

// The stream format OUT "-" takes when --format does not name one: IN's own
// where it is one, else WAV.
eqhost::StreamFormat StreamFormatLike(int inputFormat) {
  switch (inputFormat & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_AU:
      return eqhost::StreamFormat::kAu;
    case SF_FORMAT_RAW:
      return eqhost::StreamFormat::kRaw;
    default:
      return eqhost::StreamFormat::kWav;
  }
}

// True when standard stream `fd` is the file at `path`.
bool StreamIsFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Ends a run whose standard output lost its reader as a program in a
// pipeline ends, by SIGPIPE, unless that signal was inherited as ignored.
int EndForLostReader() {
  if (!eqhost::PipeSignalWasIgnored()) eqhost::EndBySignal(SIGPIPE);
  Report(kProgram, "standard output", std::string("cannot write: ") + std::strerror(EPIPE));
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write then fails and the temporary
  // output is removed, rather than the signal ending eqhost with it left.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"Plays a sound file through the equalizer into another, as 16-bit PCM.", kProgram};
  app.footer(kFooter);
  std::string inputPath, outputPath, rateIndexText, blockBytesText, arithmeticText;
  std::string formatText, inputRawText, outputDir, jobsText;
  std::vector<std::string> files;
  bool force = false;
  eqhost::HostSettings settings;
  app.add_option("FILES", files,
                 "IN OUT: the sound file to read (any format libsndfile reads; - for standard "
                 "input) and the one to write (its extension names the format; - for standard "
                 "output); with --output-dir, any number of INs")
      ->required()
      ->type_name("");
  CLI::Option* outputDirOption =
      app.add_option("--output-dir", outputDir,
                     "equalize every IN into DIR under its own name, several at once, each in a "
                     "run of its own")
          ->type_name("DIR");
  CLI::Option* jobsOption =
      app.add_option("--jobs", jobsText,
                     "with --output-dir: how many files at once (default: the processors)")
          ->type_name("N");
  app.add_flag("--force", force,
               "with --output-dir: replace files in DIR instead of skipping them");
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
  CLI::Option* formatOption =
      app.add_option("--format", formatText,
                     "the format of OUT - (default: IN's when it is a WAV, AU or raw stream, "
                     "else wav); raw is 16-bit little-endian PCM")
          ->type_name("wav|au|raw");
  CLI::Option* inputRawOption =
      app.add_option("--input-raw", inputRawText,
                     "IN - is headerless 16-bit little-endian PCM at RATE Hz with CHANNELS")
          ->type_name("RATE,CHANNELS");
  app.add_flag("--meter", settings.Meter,
               "show the output's ten meter levels: live bars on a terminal, else one line of "
               "ten numbers per block on standard output (standard error when OUT is -)");
  app.add_flag("--realtime", settings.Realtime, "pace the blocks at the input's own rate");
  app.add_flag("--step", settings.Step,
               "before each block, say so on standard error and wait for a line on standard "
               "input; once it ends, run on (for tests that change settings between blocks)");
  if (const int status = eq_tools::ParseCommandLine(app, argc, argv); status >= 0) return status;
  if (const int status = eq_tools::CheckStoreLocation(kProgram); status >= 0) return status;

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
  if (*outputDirOption) {
    // Each file in a run of its own, with these options; what only one run
    // at a terminal can do is refused.
    for (const auto& [option, given] : {std::pair<const char*, bool>{"--meter", settings.Meter},
                                        {"--step", settings.Step},
                                        {"--realtime", settings.Realtime},
                                        {"--format", bool(*formatOption)},
                                        {"--input-raw", bool(*inputRawOption)}}) {
      if (given) {
        Report(kProgram, option,
               "not with --output-dir, whose files run side by side, as fast as they can, into "
               "files");
        return kExitRefused;
      }
    }
    eqhost::BatchSettings batch;
    batch.OutputDir = outputDir;
    batch.Inputs = files;
    batch.Force = force;
    batch.Jobs = eqhost::AvailableProcessors();
    std::string unused;
    if (*jobsOption && !eq_tools::ParseNumberInRange(jobsText, 1, kMaxJobs, &batch.Jobs, &unused)) {
      Report(kProgram, "--jobs " + jobsText,
             "not a number of runs; give 1 to " + std::to_string(kMaxJobs));
      return kExitRefused;
    }
    for (const auto& [option, value] :
         {std::pair<CLI::Option*, const std::string*>{rateIndexOption, &rateIndexText},
          {blockBytesOption, &blockBytesText},
          {arithmeticOption, &arithmeticText}}) {
      if (*option) batch.Options.insert(batch.Options.end(), {option->get_name(), *value});
    }
    return eqhost::RunBatch(batch);
  }
  if (*jobsOption || force) {
    Report(kProgram, *jobsOption ? "--jobs" : "--force", "only with --output-dir");
    return kExitRefused;
  }
  if (files.size() != 2) {
    Report(kProgram, "give IN and OUT, or --output-dir DIR and the INs (see eqhost --help)");
    return kExitRefused;
  }
  inputPath = files[0];
  outputPath = files[1];
  const bool inputStream = inputPath == "-", outputStream = outputPath == "-";
  settings.InputName = inputStream ? "standard input" : inputPath;
  settings.OutputName = outputStream ? "standard output" : outputPath;

  std::string why;
  eqhost::StreamFormat streamFormat = eqhost::StreamFormat::kWav;
  if (*formatOption && !outputStream) {
    Report(kProgram, "--format " + formatText,
           "names the format of OUT -; a named OUT's extension names its own");
    return kExitRefused;
  }
  if (*formatOption && !eqhost::StreamFormatNamed(formatText, &streamFormat, &why)) {
    Report(kProgram, "--format " + formatText, why);
    return kExitRefused;
  }
  eqhost::RawLayout raw;
  if (*inputRawOption && !inputStream) {
    Report(kProgram, "--input-raw " + inputRawText,
           "describes IN -; a named IN's own header describes it");
    return kExitRefused;
  }
  if (*inputRawOption && !ParseRawLayout(inputRawText, &raw)) {
    Report(kProgram, "--input-raw " + inputRawText,
           "not a layout; give the rate (1 to " + std::to_string(kMaxRate) +
               " Hz) and the channels (1 to 8), as 44100,2");
    return kExitRefused;
  }
  if (settings.Step && inputStream) {
    Report(kProgram, "--step", "waits for lines on standard input, which IN - takes");
    return kExitRefused;
  }

  int format = 0;
  std::string outputTarget;
  if (outputStream) {
    // Sound on a terminal is noise and can upset it.
    if (isatty(STDOUT_FILENO) == 1) {
      Report(kProgram, "standard output",
             "is a terminal; sound is not written to one: redirect it, or name OUT");
      return kExitFailure;
    }
    if (!inputStream && StreamIsFile(STDOUT_FILENO, inputPath)) {
      Report(kProgram, "standard output", "is the input file itself; write to another file");
      return kExitRefused;
    }
    // The meter must not mix into the sound.
    settings.MeterOut = stderr;
  } else {
    if (!eq_tools::OutputFormatFor(outputPath, 0, 0, &format, &why)) {
      Report(kProgram, outputPath, why);
      return kExitRefused;
    }
    if (inputStream ? StreamIsFile(STDIN_FILENO, outputPath)
                    : eqhost::SameFile(inputPath, outputPath)) {
      Report(kProgram, outputPath, "is the input file itself; write to another file");
      return kExitRefused;
    }
    if (!eqhost::OutputTarget(outputPath, &outputTarget, &why)) {
      Report(kProgram, outputPath, why);
      return kExitFailure;
    }
  }

  eqhost::InputFile input;
  if (inputStream && isatty(STDIN_FILENO) == 1) {
    Report(kProgram, "standard input", "is a terminal; pipe a sound into it, or name IN");
    return kExitFailure;
  }
  if (!(inputStream ? input.OpenStandardInput(*inputRawOption ? &raw : nullptr, &why)
                    : input.Open(inputPath, &why))) {
    Report(kProgram, settings.InputName, why);
    return kExitFailure;
  }
  const std::int32_t channels = input.Channels();
  if (channels < 1 || channels > EQ_MAX_CHANNELS) {
    Report(kProgram, settings.InputName,
           std::to_string(channels) + " channels; the equalizer takes 1 to 8");
    return kExitFailure;
  }
  const std::int32_t frameBytes = 2 * channels;
  if (*blockBytesOption && blockBytes % frameBytes != 0) {
    Report(kProgram, "--block-bytes " + blockBytesText,
           "not a whole number of frames; a frame of " + settings.InputName + " is " +
               std::to_string(frameBytes) + " bytes");
    return kExitRefused;
  }
  settings.FramesPerBlock = *blockBytesOption ? blockBytes / frameBytes : 1024;
  std::vector<int> channelMap;
  if (outputStream) {
    if (!*formatOption) streamFormat = StreamFormatLike(input.Format());
  } else {
    if (!eq_tools::OutputFormatFor(outputPath, channels, input.SampleRate(), &format, &why)) {
      Report(kProgram, outputPath, why);
      return kExitRefused;
    }
    // A plain WAV has no place for the loudspeakers of its channels (5.1,
    // 7.1, ...); its extensible form, under the same extension, has.
    channelMap = input.ChannelMap();
    if (!channelMap.empty() && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
      format = SF_FORMAT_WAVEX | (format & SF_FORMAT_SUBMASK);
    }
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
  if (outputStream) {
    // What is written is the reader's at once: a stop or a failure leaves
    // it what came before, and there is nothing to remove.
    eqhost::StreamOutput stream;
    int status = kExitFailure;
    if (stream.Start(streamFormat, channels, input.SampleRate(), &why)) {
      status = eqhost::RunHost(settings, input, stream);
    } else if (!why.empty()) {
      Report(kProgram, "standard output", why);
    }
    if (const int signalNumber = eqhost::Interruption(); signalNumber != 0) {
      eqhost::EndBySignal(signalNumber);
    }
    if (stream.ReaderGone()) return EndForLostReader();
    if (status == 0 && !stream.Finish(&why)) {
      Report(kProgram, "standard output", why);
      status = kExitFailure;
    }
    return status;
  }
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
