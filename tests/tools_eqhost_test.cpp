// eqhost run as a program of its own on small generated files, compared
// with the engine called directly on the same blocks in this process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine_notes.h"
#include "level_meter.h"
#include "programs.h"
#include "settings_writer.h"
#include "sounds.h"
#include "temp_store.h"

namespace {

using namespace test_support;

constexpr int kDefaultBlockFrames = 1024;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kPcm24Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_24;

class Eqhost : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  // eqhost with `arguments`, in the device arithmetic: these tests hold it
  // to the module called in this process, which that arithmetic reproduces
  // exactly (its clean default has tests of its own).
  static std::vector<std::string> Host(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ToolPath("eqhost"));
    arguments.insert(arguments.end(), {"--arithmetic", "device"});
    return arguments;
  }

  ProgramResult Run(const std::vector<std::string>& arguments) {
    return RunProgram(Host(arguments));
  }

  static void Store(const EQ_Settings& settings) {
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  }

  // A file of noise, a different one on every channel.
  Sound MakeInput(const std::string& name, int channels, int rate, std::size_t frames,
                  int format = 0) {
    Sound sound;
    sound.Channels = channels;
    sound.SampleRate = rate;
    sound.Format = format;
    sound.Samples = Noise(frames * static_cast<std::size_t>(channels), 7, 12000);
    WriteSound(Path(name), sound);
    return sound;
  }

  // What the engine makes of `input` played in blocks of `blockFrames`, opened
  // on `first`; before block `changeAt` the store gets `second` and the
  // change signal is raised, as a settings program would between two blocks.
  std::vector<std::int16_t> EngineOutput(const Sound& input, std::int32_t rateIndex,
                                         std::size_t blockFrames, const EQ_Settings& first,
                                         std::size_t changeAt = SIZE_MAX,
                                         const EQ_Settings& second = {}) {
    Store(first);
    std::vector<std::int16_t> samples = input.Samples;
    const std::size_t channels = static_cast<std::size_t>(input.Channels);
    EQ_StreamParams stream{};
    EXPECT_EQ(EQ_Init(&stream), EQ_OK);
    for (std::size_t block = 0, start = 0; start < samples.size(); ++block) {
      if (block == changeAt) {
        Store(second);
        EXPECT_EQ(settings_writer::RaiseChangeSignal(), 0);
      }
      const std::size_t count = std::min(blockFrames * channels, samples.size() - start);
      stream.InBuffer = stream.OutBuffer = samples.data() + start;
      stream.InLength = static_cast<std::int32_t>(count * 2);
      stream.Channels = input.Channels;
      stream.RateIndex = rateIndex;
      const std::int32_t status = EQ_Process(&stream);
      EXPECT_TRUE(status == EQ_OK || status == EQ_DISABLED) << status;
      start += count;
    }
    EQ_UnInit(&stream);
    return samples;
  }

  // Answers --step's question before block `open` (already read; -1 for
  // none) and those after it, up to block `block`, whose question is read
  // and left open: blocks before it are done, and it has not begun.
  static void StepTo(RunningProgram& host, int block, int open = -1) {
    for (int i = open;;) {
      if (i >= 0) host.WriteInput("\n");
      ++i;
      ASSERT_NE(host.WaitForErrorLine("before block " + std::to_string(i)), "") << host.ErrorText();
      if (i == block) return;
    }
  }

  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  // Every name in the store's home (or a folder in it), sorted.
  std::vector<std::string> Names(const std::string& folder = "") const {
    std::vector<std::string> names;
    DIR* directory = opendir((store_.Home() + "/" + folder).c_str());
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Names in the store's home that are neither ours nor the store's.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names = Names();
    std::erase_if(
        names, [](const std::string& name) { return name.find(".eqhost-") == std::string::npos; });
    return names;
  }

  static EQ_Settings Shaped() {
    EQ_Settings settings = FlatSettings(3, 0);
    const std::int32_t bands[EQ_BAND_COUNT] = {4, -3, 6, 0, -8, 5, 2, -6, 9, -2};
    std::memcpy(settings.BandDb, bands, sizeof bands);
    return settings;
  }

  TempStore store_;
};

TEST_F(Eqhost, OutputIsWhatTheEngineGivesForTheSameBlocks) {
  const struct {
    int Channels, Rate, Format;
    std::vector<std::string> Options;
    std::size_t BlockFrames;
    std::int32_t RateIndex;
    const char* Output;
    std::size_t Frames = 2500;
  } cases[] = {
      {1, 44100, 0, {}, kDefaultBlockFrames, 1, "out.wav"},
      {2, 48000, 0, {"--block-bytes", "4000"}, 1000, 0, "out.flac"},
      {3, 22050, 0, {"--block-bytes", "606"}, 101, 2, "out.wav"},
      {8, 8000, 0, {"--block-bytes", "16"}, 1, 5, "out.aiff"},
      {2, 16000, kFloatWav, {}, kDefaultBlockFrames, 4, "out.au"},
      // A stored set forced at a rate without one of its own, as the module
      // is given it (rates without a stored set have tests of their own).
      {2, 32000, 0, {"--rate-index", "1"}, kDefaultBlockFrames, 1, "out.wav"},
      {1, 11025, 0, {"--rate-index", "0"}, kDefaultBlockFrames, 0, "out.wav"},
      // Longer than one of eqhost's file reads and writes: every chunk, the
      // short last one too, arrives whole and in order, 16-bit or 24-bit.
      {2, 44100, 0, {"--block-bytes", "4000"}, 1000, 1, "out.wav", 40000},
      {3, 48000, kPcm24Wav, {"--block-bytes", "4002"}, 667, 0, "out.flac", 40000},
      {1, 44100, 0, {}, kDefaultBlockFrames, 1, "out.wav", 3 * 16384 + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Channels) + " channels at " + std::to_string(c.Rate) + ", " +
                 std::to_string(c.Frames) + " frames");
    const Sound input = MakeInput("in.wav", c.Channels, c.Rate, c.Frames, c.Format);
    Store(Shaped());
    std::vector<std::string> arguments = {Path("in.wav"), Path(c.Output)};
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    const ProgramResult result = Run(arguments);
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "");  // not a terminal: quiet

    const Sound output = ReadSound(Path(c.Output));
    EXPECT_EQ(output.Channels, c.Channels);
    EXPECT_EQ(output.SampleRate, c.Rate);
    EXPECT_EQ(output.Format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    const std::vector<std::int16_t> expected =
        EngineOutput(input, c.RateIndex, c.BlockFrames, Shaped());
    EXPECT_NE(expected, input.Samples);
    EXPECT_TRUE(output.Samples == expected);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Eqhost, SettingsChangedByAnotherProcessTakeEffectAtTheNextBlock) {
  const Sound input = MakeInput("in.wav", 2, 44100, 6 * 512);
  EQ_Settings before = Shaped();
  Store(before);
  RunningProgram host(Host({Path("in.wav"), Path("out.wav"), "--block-bytes", "2048", "--step"}));
  constexpr int kChangeAt = 3;
  for (int block = 0; block < kChangeAt; ++block) {
    ASSERT_NE(host.WaitForErrorLine("before block " + std::to_string(block)), "")
        << host.ErrorText();
    host.WriteInput("\n");
  }
  // Blocks 0 to 2 are done and block 3 has not begun: the settings program
  // changes two settings now, from a process of its own.
  ASSERT_NE(host.WaitForErrorLine("before block " + std::to_string(kChangeAt)), "");
  const ProgramResult changed =
      RunProgram({ToolPath("eqctl"), "set", "--preamp", "-4", "--band", "7=+12"});
  ASSERT_EQ(changed.Status, 0) << changed.Err;
  ASSERT_EQ(host.Wait(), 0) << host.ErrorText();

  EQ_Settings after = before;
  after.PreampDb = -4;
  after.BandDb[7] = 12;
  const Sound output = ReadSound(Path("out.wav"));
  EXPECT_TRUE(output.Samples == EngineOutput(input, 1, 512, before, kChangeAt, after));
  // And not as if the change had come a block early or late.
  EXPECT_FALSE(output.Samples == EngineOutput(input, 1, 512, before, kChangeAt - 1, after));
  EXPECT_FALSE(output.Samples == EngineOutput(input, 1, 512, before, kChangeAt + 1, after));
}

TEST_F(Eqhost, SwitchedOffOrWithoutSettingsBlocksPassThroughUnchanged) {
  const Sound input = MakeInput("in.wav", 2, 44100, 3000);
  EQ_Settings off = Shaped();
  off.Enabled = 0;
  Store(off);
  ProgramResult result = Run({Path("in.wav"), Path("off.wav")});
  ASSERT_EQ(result.Status, 0) << result.Err;
  EXPECT_TRUE(ReadSound(Path("off.wav")).Samples == input.Samples);

  // Floating-point input has full scale at 1.0; beyond it, it is limited,
  // and a sample that is not a number is 0, in single and double precision.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const double values[] = {0.5, 1.5, -2.0, -0.25, -1.0, 0.0, nan, -nan, infinity, -infinity, 0.75};
  for (const int format : {kFloatWav, SF_FORMAT_WAV | SF_FORMAT_DOUBLE}) {
    SCOPED_TRACE(format);
    SF_INFO info{0, 8000, 1, format, 0, 0};
    SNDFILE* file = sf_open(Path("float.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(sf_write_double(file, values, std::size(values)), sf_count_t(std::size(values)));
    sf_close(file);
    ASSERT_EQ(Run({Path("float.wav"), Path("float-out.wav")}).Status, 0);
    EXPECT_EQ(ReadSound(Path("float-out.wav")).Samples,
              (std::vector<std::int16_t>{16384, 32767, -32768, -8192, -32768, 0, 0, 0, 32767,
                                         -32768, 24576}));
  }

  ASSERT_EQ(settings_writer::DeleteSettingsValue(), 0);
  result = Run({Path("in.wav"), Path("none.wav")});
  ASSERT_EQ(result.Status, 0) << result.Err;
  EXPECT_NE(result.Err.find("EQ_Init returned EQ_ERR_INVALID (-1)"), std::string::npos);
  EXPECT_TRUE(ReadSound(Path("none.wav")).Samples == input.Samples);
}

TEST_F(Eqhost, BadInputFailsWithAMessageAndLeavesOutputAsItWas) {
  MakeInput("in.wav", 2, 44100, 3000);
  Sound wide;
  wide.Channels = 10;
  wide.SampleRate = 44100;
  wide.Samples = Noise(10 * 100, 3, 1000);
  WriteSound(Path("wide.wav"), wide);
  WriteFile(Path("text.wav"), {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd', '\n'});
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Path("in.wav").c_str(), Path("link.wav").c_str()), 0);
  ASSERT_EQ(symlink("loop.wav", Path("loop.wav").c_str()), 0);
  ASSERT_EQ(mkdir(Path("folder.wav").c_str(), 0700), 0);
  ASSERT_EQ(symlink("folder.wav", Path("folder-link.wav").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo.wav").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", Path("null.wav").c_str()), 0);
  Store(Shaped());
  const std::vector<std::uint8_t> inputBytes = ReadFile(Path("in.wav"));

  const struct {
    std::vector<std::string> Arguments;
    int Status;
    const char* Says;
  } cases[] = {
      {{Path("missing.wav"), Path("out.wav")}, 1, "missing.wav: cannot open"},
      {{Path("folder"), Path("out.wav")}, 1, "folder: is a directory"},
      {{Path("text.wav"), Path("out.wav")}, 1, "text.wav: cannot read"},
      {{Path("wide.wav"), Path("out.wav")}, 1, "wide.wav: 10 channels; the equalizer takes 1 to 8"},
      {{Path("in.wav"), Path("in.wav")}, 2, "in.wav: is the input file itself"},
      {{Path("in.wav"), Path("link.wav")}, 2, "link.wav: is the input file itself"},
      {{Path("in.wav"), Path("out.xyz")}, 2, "out.xyz: '.xyz' names no format"},
      {{Path("in.wav"), Path("out.opus")},
       2,
       "out.opus: Opus files hold 8000, 12000, 16000, 24000 or 48000 Hz, not"},
      {{Path("in.wav"), Path("out.sd2")}, 2, "out.sd2: SD2 (Sound Designer II) files keep part"},
      {{Path("in.wav"), Path("nowhere/out.wav")}, 1, "nowhere/out.wav: cannot create"},
      {{Path("in.wav"), Path("loop.wav")}, 1, "loop.wav: cannot follow its symbolic links"},
      // Before the work, not at the rename after it.
      {{Path("in.wav"), Path("folder.wav")}, 1, "folder.wav: is a directory\n"},
      {{Path("in.wav"), Path("folder-link.wav")}, 1, "folder-link.wav: is a directory\n"},
      // Never replaced by a regular file, whatever the user may write.
      {{Path("in.wav"), Path("fifo.wav")}, 1, "fifo.wav: is not a regular file\n"},
      {{Path("in.wav"), Path("null.wav")}, 1, "null.wav: is not a regular file\n"},
      {{Path("in.wav"), Path("out.wav"), "--block-bytes", "6"}, 2, "not a whole number of frames"},
      {{Path("in.wav"), Path("out.wav"), "--block-bytes", "0"}, 2, "--block-bytes 0"},
      {{Path("in.wav"), Path("out.wav"), "--rate-index", "6"}, 2, "--rate-index 6"},
      {{Path("in.wav")}, 2, "give IN and OUT, or --output-dir DIR and the INs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Says);
    WriteFile(Path("out.wav"), {'o', 'l', 'd'});
    const std::vector<std::string> before = Names();
    const ProgramResult result = Run(c.Arguments);
    EXPECT_EQ(result.Status, c.Status);
    EXPECT_NE(result.Err.find(c.Says), std::string::npos) << result.Err;
    EXPECT_EQ(ReadFile(Path("out.wav")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(ReadFile(Path("in.wav")), inputBytes);
    EXPECT_EQ(Names(), before);  // nothing made, not even beside OUT
  }
}

TEST_F(Eqhost, AnInputCutShortIsPlayedAsFarAsItGoesWithANote) {
  Store(Shaped());
  const struct {
    const char* Name;
    int Format;
    std::size_t Frames, Kept;  // Kept: whole frames left in the file, or 0 for "about half"
    bool Header;               // only the header is left
  } cases[] = {
      {"in.wav", SF_FORMAT_WAV, 3000, 999, false},
      {"in.aiff", SF_FORMAT_AIFF, 3000, 999, false},
      {"in.flac", SF_FORMAT_FLAC, 40000, 0, false},  // its decoder stops with an error
      {"in.wav", SF_FORMAT_WAV, 3000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Header ? ", the header only" : ""));
    const Sound input = MakeInput(c.Name, 2, 44100, c.Frames, c.Format | SF_FORMAT_PCM_16);
    const off_t size = static_cast<off_t>(ReadFile(Path(c.Name)).size());
    const off_t soundStart = size - static_cast<off_t>(c.Frames * 4);  // the samples come last
    // Cut inside a frame, as an interrupted copy does.
    const off_t cut = c.Header     ? soundStart
                      : c.Kept > 0 ? soundStart + static_cast<off_t>(c.Kept * 4 + 3)
                                   : size / 2;
    ASSERT_EQ(truncate(Path(c.Name).c_str(), cut), 0);
    WriteFile(Path("out.wav"), {'o', 'l', 'd'});

    const ProgramResult result = Run({Path(c.Name), Path("out.wav")});
    const std::string stated = " of " + std::to_string(c.Frames) + " frames";
    if (c.Header) {
      EXPECT_EQ(result.Status, 1);
      EXPECT_EQ(result.Err, "eqhost: " + Path(c.Name) + ": input ended early: 0" + stated +
                                "; nothing to write\n");
      EXPECT_EQ(ReadFile(Path("out.wav")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(result.Status, 0) << result.Err;
    const Sound output = ReadSound(Path("out.wav"));
    const std::size_t played = output.Samples.size() / 2;
    if (c.Kept > 0) {
      EXPECT_EQ(played, c.Kept);
    }
    EXPECT_GT(played, 0u);
    EXPECT_LT(played, c.Frames);
    const std::string note =
        "eqhost: note: " + Path(c.Name) + ": input ended early: " + std::to_string(played) + stated;
    EXPECT_EQ(result.Err.rfind(note, 0), 0u) << result.Err;
    EXPECT_EQ(Count(result.Err, "\n"), 1) << result.Err;
    // What was read is played as from a whole file.
    Sound start = input;
    start.Samples.resize(played * 2);
    EXPECT_TRUE(output.Samples == EngineOutput(start, 1, kDefaultBlockFrames, Shaped()));
  }
}

TEST_F(Eqhost, AnInputFromAPipeIsReadWhole) {
  // A pipe cannot go back: nothing may be read from it but the sound, in
  // order, however its format's header is laid out.
  Store(Shaped());
  for (const int format : {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_WAVEX}) {
    SCOPED_TRACE(format);
    const Sound input = MakeInput("in.snd", 2, 44100, 40000, format | SF_FORMAT_PCM_16);
    const std::vector<std::uint8_t> bytes = ReadFile(Path("in.snd"));
    const ProgramResult result =
        RunProgram(Host({"/dev/stdin", Path("out.wav")}), std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_TRUE(ReadSound(Path("out.wav")).Samples ==
                EngineOutput(input, 1, kDefaultBlockFrames, Shaped()));
  }
}

TEST_F(Eqhost, EveryFormatLibsndfileListsIsEitherWrittenOrRefusedBeforeAnyWork) {
  MakeInput("in.wav", 2, 44100, 3000);
  Store(Shaped());
  ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
  int count = 0;
  ASSERT_EQ(sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count), 0);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO major{};
    major.format = i;
    ASSERT_EQ(sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major), 0);
    const std::string name = std::string("out.") + major.extension;
    SCOPED_TRACE(name);
    const std::vector<std::string> before = Names("out");
    const ProgramResult result = Run({Path("in.wav"), Path("out/" + name)});
    if (result.Status == 0) {
      std::vector<std::string> expected = before;
      if (!std::binary_search(expected.begin(), expected.end(), name)) {
        expected.insert(std::upper_bound(expected.begin(), expected.end(), name), name);
      }
      EXPECT_EQ(Names("out"), expected);
      if (major.format == SF_FORMAT_RAW) {
        EXPECT_EQ(ReadFile(Path("out/" + name)).size(), 3000u * 4);  // no header to read it by
      } else {
        const Sound output = ReadSound(Path("out/" + name));
        EXPECT_EQ(output.Channels, 2);
        EXPECT_EQ(output.Samples.size(), 3000u * 2);
      }
    } else {
      EXPECT_EQ(result.Status, 2) << result.Err;  // refused, not failed half-way
      EXPECT_EQ(Names("out"), before);
      EXPECT_NE(result.Err.find(name + ": "), std::string::npos) << result.Err;
    }
  }
}

TEST_F(Eqhost, SettingsThatCannotBeReadAfterASignalLeaveThePreviousOnesInUse) {
  const Sound input = MakeInput("in.wav", 1, 44100, 5 * kDefaultBlockFrames);
  EQ_Settings later = Shaped();
  later.PreampDb = -5;
  later.BandDb[2] = -9;
  const struct {
    const char* Name;
    std::function<void()> Spoil;  // makes the stored value unreadable
  } cases[] = {
      {"deleted",
       [] {
         ASSERT_EQ(RunProgram({ToolPath("eqctl"), "delete"}).Status, 0);
       }},
      {"a FIFO",
       [this] {
         ASSERT_EQ(unlink(store_.ValuePath().c_str()), 0);
         ASSERT_EQ(mkfifo(store_.ValuePath().c_str(), 0600), 0);
       }},
      {"60 bytes long", [this] { WriteFile(store_.ValuePath(), std::vector<std::uint8_t>(60)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Store(Shaped());
    RunningProgram host(Host({Path("in.wav"), Path("out.wav"), "--step"}));
    ASSERT_NO_FATAL_FAILURE(StepTo(host, 2));
    ASSERT_NO_FATAL_FAILURE(c.Spoil());
    ASSERT_EQ(RunProgram({ToolPath("eqctl"), "signal"}).Status, 0);
    // And the run still follows the settings: a readable change takes effect.
    ASSERT_NO_FATAL_FAILURE(StepTo(host, 3, 2));
    Store(later);
    ASSERT_EQ(settings_writer::RaiseChangeSignal(), 0);
    ASSERT_EQ(host.Wait(), 0) << host.ErrorText();

    EXPECT_EQ(Count(host.ErrorText(), "EQ_ERR_SETTINGS_READ"), 1) << host.ErrorText();
    EXPECT_NE(host.ErrorText().find("eqhost: note: EQ_Process returned EQ_ERR_SETTINGS_READ (-4) "
                                    "at block 2 (frame 2048): the changed settings could not be "
                                    "read; the previous ones stay in use\n"),
              std::string::npos)
        << host.ErrorText();
    // Blocks 2 and on as if nothing had happened until block 3's change.
    EXPECT_TRUE(ReadSound(Path("out.wav")).Samples ==
                EngineOutput(input, 1, kDefaultBlockFrames, Shaped(), 3, later));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }

  // With no settings before, the same block is declined and passes through.
  ASSERT_EQ(settings_writer::DeleteSettingsValue(), 0);
  RunningProgram host(Host({Path("in.wav"), Path("out.wav"), "--step"}));
  ASSERT_NO_FATAL_FAILURE(StepTo(host, 1));
  WriteFile(store_.ValuePath(), std::vector<std::uint8_t>(60));
  ASSERT_EQ(RunProgram({ToolPath("eqctl"), "signal"}).Status, 0);
  ASSERT_EQ(host.Wait(), 0) << host.ErrorText();
  EXPECT_EQ(Count(host.ErrorText(), "EQ_ERR_SETTINGS_READ (-4) at block 1 (frame 1024)"), 1)
      << host.ErrorText();
  EXPECT_TRUE(ReadSound(Path("out.wav")).Samples == input.Samples);
}

TEST_F(Eqhost, WhileTheChangeSignalCannotBeOpenedBlocksPassThroughAndEachBlockTriesAgain) {
  const Sound input = MakeInput("in.wav", 2, 44100, 4 * 512);
  const std::size_t blockSamples = 2 * 512;
  for (const int unblockAt : {-1, 2}) {
    SCOPED_TRACE(unblockAt);
    Store(Shaped());
    // A file where the events folder belongs: the signal cannot be opened,
    // and EQ_Init, which opens it first, fails too.
    WriteFile(Path("events"), {});
    RunningProgram host(Host({Path("in.wav"), Path("out.wav"), "--step", "--block-bytes", "2048"}));
    if (unblockAt >= 0) {
      ASSERT_NO_FATAL_FAILURE(StepTo(host, unblockAt));
      ASSERT_EQ(unlink(Path("events").c_str()), 0);
      ASSERT_EQ(RunProgram({ToolPath("eqctl"), "signal"}).Status, 0);
    }
    ASSERT_EQ(host.Wait(), 0) << host.ErrorText();
    EXPECT_EQ(Count(host.ErrorText(), "EQ_Init returned EQ_ERR_INVALID (-1)"), 1);
    EXPECT_EQ(Count(host.ErrorText(), "EQ_ERR_CHANGE_SIGNAL"), 1) << host.ErrorText();
    EXPECT_NE(host.ErrorText().find("EQ_Process returned EQ_ERR_CHANGE_SIGNAL (-108) at block 0 "
                                    "(frame 0): the settings store's change signal cannot be "
                                    "opened; blocks pass through unchanged"),
              std::string::npos)
        << host.ErrorText();

    const std::vector<std::int16_t> output = ReadSound(Path("out.wav")).Samples;
    if (unblockAt < 0) {
      EXPECT_TRUE(output == input.Samples);
      ASSERT_EQ(unlink(Path("events").c_str()), 0);
      continue;
    }
    // Said once, when it opens, and not for the blocks after.
    EXPECT_EQ(Count(host.ErrorText(), "the change signal opened"), 1) << host.ErrorText();
    EXPECT_EQ(Count(host.ErrorText(), "the change signal opened at block 2 (frame 1024)"), 1)
        << host.ErrorText();
    // Blocks before the signal opens as they came; from there on equalized,
    // from the engine's first block on.
    const std::size_t split = static_cast<std::size_t>(unblockAt) * blockSamples;
    Sound rest = input;
    rest.Samples.erase(rest.Samples.begin(), rest.Samples.begin() + std::ptrdiff_t(split));
    std::vector<std::int16_t> expected(input.Samples.begin(),
                                       input.Samples.begin() + std::ptrdiff_t(split));
    const std::vector<std::int16_t> equalized = EngineOutput(rest, 1, 512, Shaped());
    expected.insert(expected.end(), equalized.begin(), equalized.end());
    EXPECT_TRUE(output == expected);
    EXPECT_FALSE(output == input.Samples);
  }
}

// The notes on the change signal through losses and recoveries in turn.
// The engine keeps a signal it has opened until EQ_UnInit, so a second loss
// in one run is seen only here, with the statuses given in that order.
TEST(EqhostNotes, EachLossOfTheChangeSignalIsSaidOnceAndSoIsEachRecovery) {
  const struct {
    std::int32_t Status;
    const char* Says;  // a part of the note; "" for none
  } blocks[] = {
      {EQ_OK, ""},
      {EQ_ERR_CHANGE_SIGNAL,
       "EQ_Process returned EQ_ERR_CHANGE_SIGNAL (-108) at block 1: the "
       "settings store's change signal cannot be opened"},
      {EQ_ERR_CHANGE_SIGNAL, ""},
      {EQ_OK, "the change signal opened at block 3; settings changes take effect again"},
      {EQ_OK, ""},
      {EQ_DISABLED, ""},
      {EQ_ERR_CHANGE_SIGNAL, "EQ_ERR_CHANGE_SIGNAL (-108) at block 6"},  // lost again
      {EQ_DISABLED, "the change signal opened at block 7"},
      {EQ_ERR_CHANGE_SIGNAL, "EQ_ERR_CHANGE_SIGNAL (-108) at block 8"},
      {EQ_ERR_SETTINGS_READ, "the change signal opened at block 9"},
      {EQ_ERR_SETTINGS_READ, ""},
      {EQ_OK, ""},
  };
  eqhost::ChangeSignalNotes notes;
  for (std::size_t i = 0; i < std::size(blocks); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const std::string note = notes.After(blocks[i].Status, "at block " + std::to_string(i));
    if (*blocks[i].Says == '\0') {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_NE(note.find(blocks[i].Says), std::string::npos) << note;
    }
  }
}

TEST_F(Eqhost, AStopSignalEndsTheRunByThatSignalAndLeavesNoOutput) {
  // Three seconds, so that --realtime is still pacing when the signal comes.
  MakeInput("in.wav", 1, 44100, 3 * 44100);
  Store(Shaped());
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* waiting : {"--step", "--realtime"}) {
      SCOPED_TRACE(std::string(strsignal(signalNumber)) + " " + waiting);
      RunningProgram host(Host({Path("in.wav"), Path("out.wav"), waiting}));
      if (std::string(waiting) == "--step") {
        ASSERT_NO_FATAL_FAILURE(StepTo(host, 1));
      } else {
        for (int i = 0; i < 5000 && Leftovers().empty(); ++i) usleep(1000);
      }
      EXPECT_EQ(Leftovers().size(), 1u);  // the output being written, under a temporary name
      host.Signal(signalNumber);
      EXPECT_EQ(host.Wait(), -1) << host.ErrorText();
      EXPECT_EQ(host.EndingSignal(), signalNumber);
      EXPECT_NE(access(Path("out.wav").c_str(), F_OK), 0);
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
  }
}

TEST_F(Eqhost, AStopSignalInheritedAsIgnoredStaysIgnored) {
  const Sound input = MakeInput("in.wav", 1, 44100, 4 * kDefaultBlockFrames);
  Store(Shaped());
  for (const int signalNumber : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    // As under nohup (SIGHUP) or in a background job (SIGINT).
    RunningProgram host(Host({Path("in.wav"), Path("out.wav"), "--step"}),
                        {.IgnoredSignals = {signalNumber}});
    ASSERT_NO_FATAL_FAILURE(StepTo(host, 1));
    host.Signal(signalNumber);
    ASSERT_NO_FATAL_FAILURE(StepTo(host, 2, 1));  // still there, and on to the next block
    ASSERT_EQ(host.Wait(), 0) << host.ErrorText();
    EXPECT_TRUE(ReadSound(Path("out.wav")).Samples ==
                EngineOutput(input, 1, kDefaultBlockFrames, Shaped()));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Eqhost, AReplacedOutputKeepsItsPermissionBitsAndANewOneFollowsTheUmask) {
  MakeInput("in.wav", 2, 44100, 3000);
  Store(Shaped());
  for (const mode_t mode : {0600u, 0640u, 0604u, 0751u}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
    WriteFile(Path("out.wav"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(Path("out.wav").c_str(), mode), 0);
    const ProgramResult result = Run({Path("in.wav"), Path("out.wav")});
    ASSERT_EQ(result.Status, 0) << result.Err;
    struct stat status {};
    ASSERT_EQ(stat(Path("out.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    EXPECT_NE(ReadFile(Path("out.wav")).size(), 3u);  // replaced, not left as it was
  }

  for (const mode_t mask : {022u, 027u, 077u}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    ASSERT_EQ(unlink(Path("out.wav").c_str()), 0);
    const mode_t previous = umask(mask);  // the program inherits it
    const ProgramResult result = Run({Path("in.wav"), Path("out.wav")});
    umask(previous);
    ASSERT_EQ(result.Status, 0) << result.Err;
    struct stat status {};
    ASSERT_EQ(stat(Path("out.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
  }
}

// A file-size limit set in a shell (ulimit -f), where SIGXFSZ has its
// default action, which would end eqhost in the middle of a write.
TEST_F(Eqhost, AShellsFileSizeLimitFailsTheRunAndLeavesTheOutputAsItWas) {
  MakeInput("in.wav", 2, 44100, 44100);
  Store(Shaped());
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  const ProgramResult result =
      RunProgram({"/usr/bin/env", "--default-signal=XFSZ", "/bin/bash", "-c",
                  "ulimit -f 100; exec '" + ToolPath("eqhost") + "' '" + Path("in.wav") + "' '" +
                      Path("out.wav") + "'"});
  EXPECT_EQ(result.Status, 1);
  EXPECT_NE(result.Err.find("out.wav: cannot write: "), std::string::npos) << result.Err;
  EXPECT_NE(result.Err.find("File too large"), std::string::npos) << result.Err;
  EXPECT_EQ(ReadFile(Path("out.wav")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(Eqhost, AnOutputItsUserMayNotWriteIsRefusedBeforeAnyWork) {
  MakeInput("in.wav", 2, 44100, 3000);
  ASSERT_EQ(chmod(Path("in.wav").c_str(), 0644), 0);
  Store(Shaped());
  // Permission bits do not stop the superuser, who may replace such a file
  // (as cp does): as root, eqhost runs as an unused user id that owns the
  // folder and the files, from a copy where that user may run it.
  std::vector<std::string> command = {ToolPath("eqhost")};
  uid_t owner = geteuid();
  struct RemovedAtEnd {
    std::string Folder;
    ~RemovedAtEnd() {
      if (!Folder.empty()) std::filesystem::remove_all(Folder);
    }
  } copy;
  if (owner == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "as root, this needs setpriv";
    owner = 61000;
    while (getpwuid(owner) != nullptr) ++owner;
    char pattern[] = "/tmp/eqhost-copy-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    copy.Folder = pattern;
    ASSERT_EQ(chmod(copy.Folder.c_str(), 0755), 0);
    std::filesystem::copy_file(ToolPath("eqhost"), copy.Folder + "/eqhost");
    ASSERT_EQ(chmod((copy.Folder + "/eqhost").c_str(), 0755), 0);
    ASSERT_EQ(chown(store_.Home().c_str(), owner, owner), 0);
    const std::string id = std::to_string(owner);
    command = {"/usr/bin/setpriv",     "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
               copy.Folder + "/eqhost"};
  }
  ASSERT_EQ(symlink("ro.wav", Path("link.wav").c_str()), 0);
  for (const char* name : {"ro.wav", "link.wav"}) {
    SCOPED_TRACE(name);
    WriteFile(Path("ro.wav"), {'o', 'l', 'd'});
    ASSERT_EQ(lchown(Path("ro.wav").c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(Path("ro.wav").c_str(), 0444), 0);
    const std::vector<std::string> before = Names();
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), {Path("in.wav"), Path(name)});
    ProgramResult result = RunProgram(arguments);
    EXPECT_EQ(result.Status, 1);
    // Said at once, before the engine is opened or the input read.
    EXPECT_EQ(result.Err, "eqhost: " + Path(name) + ": is not writable\n");
    EXPECT_EQ(ReadFile(Path("ro.wav")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Names(), before);

    // The same user replaces it once it may write it.
    ASSERT_EQ(chmod(Path("ro.wav").c_str(), 0644), 0);
    result = RunProgram(arguments);
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(ReadSound(Path("ro.wav")).Samples.size(), 2u * 3000);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Eqhost, ALinkedOutputStaysALinkAndTheFileItLeadsToIsReplaced) {
  MakeInput("in.wav", 2, 44100, 3000);
  Store(Shaped());
  ASSERT_EQ(Run({Path("in.wav"), Path("plain.wav")}).Status, 0);
  const std::vector<std::uint8_t> expected = ReadFile(Path("plain.wav"));
  ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Links;  // name, what it holds
    const char* Target;                                      // where the output lands
  } cases[] = {
      {"relative", {{"out.wav", "real/target.wav"}}, "real/target.wav"},
      {"absolute", {{"out.wav", Path("real/target.wav")}}, "real/target.wav"},
      {"two links", {{"out.wav", "hop.wav"}, {"hop.wav", "real/target.wav"}}, "real/target.wav"},
      {"relative to the link's folder",
       {{"out.wav", "real/hop.wav"}, {"real/hop.wav", "target.wav"}},
       "real/target.wav"},
      {"to no file yet", {{"out.wav", "real/new.wav"}}, "real/new.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(Path("real/target.wav"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(Path("real/target.wav").c_str(), 0640), 0);
    for (const auto& [name, holds] : c.Links) {
      ASSERT_EQ(symlink(holds.c_str(), Path(name).c_str()), 0);
    }
    const ProgramResult result = Run({Path("in.wav"), Path("out.wav")});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(ReadFile(Path(c.Target)), expected);
    for (const auto& [name, holds] : c.Links) {
      char link[4096] = {};
      EXPECT_EQ(readlink(Path(name).c_str(), link, sizeof link - 1),
                static_cast<ssize_t>(holds.size()));
      EXPECT_EQ(link, holds);  // still the link it was
      ASSERT_EQ(unlink(Path(name).c_str()), 0);
    }
    struct stat status {};
    ASSERT_EQ(stat(Path(c.Target).c_str(), &status), 0);
    if (std::string(c.Target) == "real/target.wav") {
      EXPECT_EQ(status.st_mode & 07777, 0640u);  // the replaced file's, not the link's
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    // Nothing left beside the file the output went to.
    std::vector<std::string> inReal = {"target.wav"};
    if (std::string(c.Target) == "real/new.wav") inReal.insert(inReal.begin(), "new.wav");
    EXPECT_EQ(Names("real"), inReal);
    unlink(Path("real/new.wav").c_str());
  }
}

TEST_F(Eqhost, AnOutputNameAsLongAsTheFileSystemTakesIsWritten) {
  MakeInput("in.wav", 1, 8000, 2000);
  Store(Shaped());
  const long longest = pathconf(store_.Home().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 249);
  for (const long length : {249L, longest}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(static_cast<std::size_t>(length) - 4, 'n') + ".wav";
    const ProgramResult result = Run({Path("in.wav"), Path(name)});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(ReadSound(Path(name)).Samples.size(), 2000u);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Eqhost, AReplacedOutputKeepsItsGroup) {
  // A group other than our own that we may give a file: any, for the
  // superuser; else one we belong to besides our own.
  gid_t other = getegid() + 1;
  if (geteuid() != 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(
        static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    std::erase(groups, getegid());
    if (groups.empty()) GTEST_SKIP() << "no second group to give a file";
    other = groups.front();
  }
  MakeInput("in.wav", 2, 44100, 3000);
  Store(Shaped());
  WriteFile(Path("out.wav"), {'o', 'l', 'd'});
  ASSERT_EQ(chown(Path("out.wav").c_str(), static_cast<uid_t>(-1), other), 0);
  ASSERT_EQ(chmod(Path("out.wav").c_str(), 0640), 0);
  const ProgramResult result = Run({Path("in.wav"), Path("out.wav")});
  ASSERT_EQ(result.Status, 0) << result.Err;
  struct stat status {};
  ASSERT_EQ(stat(Path("out.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_gid, other);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(Eqhost, TheInputsTextTagsAreKeptWhereTheOutputsFormatCarriesThem) {
  const std::vector<std::pair<int, std::string>> tags = {
      {SF_STR_TITLE, "Night Song"},    {SF_STR_ARTIST, "The Testers"}, {SF_STR_ALBUM, "Filters"},
      {SF_STR_COMMENT, "one, two"},    {SF_STR_DATE, "2024-05-01"},    {SF_STR_GENRE, "Noise"},
      {SF_STR_COPYRIGHT, "none kept"}, {SF_STR_TRACKNUMBER, "7"},
  };
  const auto tagsOf = [](const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<std::pair<int, std::string>> found;
    if (file == nullptr) return found;
    for (const int type : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_COMMENT, SF_STR_DATE,
                           SF_STR_GENRE, SF_STR_COPYRIGHT, SF_STR_TRACKNUMBER, SF_STR_SOFTWARE}) {
      if (const char* text = sf_get_string(file, type)) found.emplace_back(type, text);
    }
    sf_close(file);
    return found;
  };
  Store(Shaped());
  for (const char* input : {"in.wav", "in.flac"}) {
    SF_INFO info{0,
                 44100,
                 2,
                 std::string(input) == "in.wav" ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                                                : SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                 0,
                 0};
    SNDFILE* file = sf_open(Path(input).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    for (const auto& [type, text] : tags) ASSERT_EQ(sf_set_string(file, type, text.c_str()), 0);
    ASSERT_EQ(sf_set_string(file, SF_STR_SOFTWARE, "the recorder"), 0);
    const std::vector<std::int16_t> samples = Noise(2 * 3000, 5, 8000);
    ASSERT_EQ(sf_writef_short(file, samples.data(), 3000), 3000);
    sf_close(file);
    // Each format as libsndfile keeps it; the software tag names the writer,
    // which eqhost is not, so it is left behind.
    std::vector<std::pair<int, std::string>> kept = tagsOf(Path(input));
    ASSERT_EQ(kept.size(), tags.size() + 1) << input;
    ASSERT_EQ(kept.back().first, SF_STR_SOFTWARE);
    kept.pop_back();

    for (const char* output : {"out.wav", "out.flac"}) {
      SCOPED_TRACE(std::string(input) + " to " + output);
      const ProgramResult result = Run({Path(input), Path(output)});
      ASSERT_EQ(result.Status, 0) << result.Err;
      EXPECT_EQ(tagsOf(Path(output)), kept);
    }
    // A format with no place for tags is written all the same, without them.
    const ProgramResult result = Run({Path(input), Path("out.au")});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(ReadSound(Path("out.au")).Samples.size(), 2u * 3000);
  }
}

TEST_F(Eqhost, TheInputsChannelLayoutIsKeptWhereTheOutputsFormatHasAPlaceForIt) {
  const auto mapOf = [](const std::string& path, int* format) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (file == nullptr) return std::vector<int>{};
    *format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) != SF_TRUE) {
      map.clear();
    }
    sf_close(file);
    return map;
  };
  const std::vector<int> surround51 = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                       SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
  std::vector<int> surround71 = surround51;
  surround71.insert(surround71.end(), {SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT});
  const std::vector<int> quad = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,
                                 SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
  const struct {
    std::vector<int> Map;
    int InputFormat;
    const char* Output;
    int OutputFormat;
    bool Kept;
  } cases[] = {
      {surround51, SF_FORMAT_WAVEX, "out.wav", SF_FORMAT_WAVEX, true},
      {surround71, SF_FORMAT_WAVEX, "out.wav", SF_FORMAT_WAVEX, true},
      {quad, SF_FORMAT_WAVEX, "out.caf", SF_FORMAT_CAF, true},
      {surround51, SF_FORMAT_CAF, "out.rf64", SF_FORMAT_RF64, true},
      {surround51, SF_FORMAT_WAVEX, "out.flac", SF_FORMAT_FLAC, false},  // no place for it
  };
  Store(Shaped());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Output) + ", " + std::to_string(c.Map.size()) + " channels");
    const int channels = static_cast<int>(c.Map.size());
    const std::string input = Path(c.InputFormat == SF_FORMAT_CAF ? "in.caf" : "in.wav");
    SF_INFO info{0, 48000, channels, c.InputFormat | SF_FORMAT_PCM_16, 0, 0};
    SNDFILE* file = sf_open(input.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<int> map = c.Map;
    ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                         static_cast<int>(map.size() * sizeof(int))),
              SF_TRUE);
    const std::vector<std::int16_t> samples =
        Noise(static_cast<std::size_t>(channels) * 3000, 9, 9000);
    ASSERT_EQ(sf_writef_short(file, samples.data(), 3000), 3000);
    sf_close(file);
    int format = 0;
    const std::vector<int> stated = mapOf(input, &format);  // as libsndfile reads it back
    ASSERT_EQ(stated.size(), c.Map.size());

    const ProgramResult result = Run({input, Path(c.Output)});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(mapOf(Path(c.Output), &format), c.Kept ? stated : std::vector<int>{});
    EXPECT_EQ(format, c.OutputFormat);
    const Sound output = ReadSound(Path(c.Output));
    EXPECT_EQ(output.Channels, channels);
    EXPECT_EQ(output.Samples.size(), samples.size());
  }
}

TEST_F(Eqhost, MeterGivesTheFirstChannelsLevelsOfEachOutputBlock) {
  // Blocks of 700 frames; the longer file spans several of eqhost's file
  // reads, which must not cut an engine block short.
  for (const std::size_t blocks : {std::size_t{5}, std::size_t{60}}) {
    SCOPED_TRACE(std::to_string(blocks) + " whole blocks");
    const Sound input = MakeInput("in.wav", 3, 22050, blocks * 700 + 300);
    Store(Shaped());
    const ProgramResult result =
        Run({Path("in.wav"), Path("out.wav"), "--meter", "--block-bytes", "4200"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    const Sound output = ReadSound(Path("out.wav"));

    std::string expected;
    for (std::size_t start = 0; start < output.Samples.size(); start += 700 * 3) {
      const std::size_t count = std::min<std::size_t>(700 * 3, output.Samples.size() - start);
      std::int32_t levels[METER_BAND_COUNT];
      ASSERT_EQ(tuGetWavFreqBand(output.Samples.data() + start,
                                 static_cast<std::int32_t>(count * 2), 3, 22050, levels),
                0);
      for (int band = 0; band < METER_BAND_COUNT; ++band) {
        expected += (band ? " " : "") + std::to_string(levels[band]);
      }
      expected += "\n";
    }
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), blocks + 1);
    EXPECT_NE(expected.find_first_not_of("0 \n"), std::string::npos);  // not all silent
    EXPECT_EQ(result.Out, expected);
  }

  // A rate the meter cannot read: said once, and no levels.
  MakeInput("fast.wav", 1, 96000, 2000);
  const ProgramResult fast = Run({Path("fast.wav"), Path("fast-out.wav"), "--meter"});
  EXPECT_EQ(fast.Status, 0);
  EXPECT_EQ(fast.Out, "");
  EXPECT_NE(fast.Err.find("the meter reads 8000 to 48000 Hz, not 96000 Hz"), std::string::npos);
}

TEST_F(Eqhost, AMeterReaderThatStopsStopsOnlyTheMeterWhateverTheFilesLength) {
  Store(Shaped());
  // One frame a block, one line of levels each: the short file's lines fit
  // into the pipe before its reader stops, the long file's many times over.
  for (const std::size_t frames : {std::size_t{20}, std::size_t{40000}}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    const Sound input = MakeInput("in.wav", 1, 8000, frames);
    RunningProgram host(Host({Path("in.wav"), Path("out.wav"), "--meter", "--block-bytes", "2"}),
                        {.CaptureOutput = true, .IgnoredSignals = {}});
    const std::string line = host.ReadOutputLine();
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), METER_BAND_COUNT - 1) << line;
    host.CloseOutput();  // as `head -1` does
    ASSERT_EQ(host.Wait(), 0) << host.ErrorText();
    EXPECT_TRUE(ReadSound(Path("out.wav")).Samples == EngineOutput(input, 5, 1, Shaped()));
    const int notices = Count(host.ErrorText(),
                              "eqhost: standard output: cannot write the "
                              "meter's levels (Broken pipe); the meter stops, "
                              "and the equalizing goes on\n");
    if (frames > 20) {
      EXPECT_EQ(notices, 1) << host.ErrorText();
    } else {
      EXPECT_LE(notices, 1) << host.ErrorText();  // unless it was done before the reader stopped
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
