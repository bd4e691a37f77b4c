// eqhost --output-dir, run as a program of its own on folders of small
// files, against eqhost's single runs on the same files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "programs.h"
#include "settings_writer.h"
#include "sounds.h"
#include "temp_store.h"

namespace {

using namespace test_support;

class EqhostBatch : public testing::Test {
 protected:
  void SetUp() override {
    EQ_Settings settings = FlatSettings(4);
    const std::int32_t bands[EQ_BAND_COUNT] = {8, 5, 0, -4, 3, 6, 0, -3, 2, 7};
    std::copy(std::begin(bands), std::end(bands), settings.BandDb);
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
    std::filesystem::create_directories(Path("in/other"));
  }

  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  void MakeSound(const std::string& name, int channels, int rate, std::size_t frames, int format,
                 std::int16_t level = 9000) {
    WriteSound(Path(name), Sound{Noise(frames * static_cast<std::size_t>(channels),
                                       static_cast<std::uint32_t>(name.size()), level),
                                 channels, rate, format});
  }

  static ProgramResult Eqhost(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ToolPath("eqhost"));
    return RunProgram(arguments);
  }

  // The names in a folder of the store's home, sorted.
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(folder))) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // What a single run gives for `input`, as bytes of the file it writes.
  std::vector<std::uint8_t> SingleRun(const std::string& input,
                                      const std::vector<std::string>& options = {}) {
    const std::string name = std::filesystem::path(input).filename();
    std::vector<std::string> arguments = {Path(input), Path("single-" + name)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ProgramResult result = Eqhost(arguments);
    EXPECT_EQ(result.Status, 0) << result.Err;
    return ReadFile(Path("single-" + name));
  }

  TempStore store_;
};

TEST_F(EqhostBatch, EveryFileIsWhatItsSingleRunGivesAndTheFailuresAreNamed) {
  MakeSound("in/a.wav", 2, 44100, 30000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  MakeSound("in/b.flac", 1, 48000, 20000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  MakeSound("in/c.aiff", 6, 22050, 9000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
  MakeSound("in/other/d.au", 2, 96000, 25000, SF_FORMAT_AU | SF_FORMAT_FLOAT);
  MakeSound("in/e.caf", 3, 8000, 5000, SF_FORMAT_CAF | SF_FORMAT_PCM_16, 32767);  // clips
  WriteFile(Path("in/broken.wav"), {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd'});
  WriteFile(Path("in/empty.flac"), {});
  // A lossy file goes back out in its own codec (compared apart: an Ogg
  // stream's serial number is new in every file).
  MakeSound("in/f.oga", 2, 44100, 8000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  const std::vector<std::string> good = {"in/a.wav", "in/b.flac", "in/c.aiff", "in/other/d.au",
                                         "in/e.caf"};
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--arithmetic", "device"}}) {
    SCOPED_TRACE(options.empty() ? "default options" : "--arithmetic device");
    std::filesystem::remove_all(Path("out"));
    std::vector<std::string> arguments = {"--output-dir", Path("out"), "--jobs", "3"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (const char* input : {"in/a.wav", "in/broken.wav", "in/b.flac", "in/c.aiff", "in/f.oga",
                              "in/empty.flac", "in/other/d.au", "in/e.caf"}) {
      arguments.push_back(Path(input));
    }
    const ProgramResult result = Eqhost(arguments);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Out, "");
    // Each failure in its run's own words, under its input's name (as the
    // count of what clipped is), and the summary naming the failures in order.
    EXPECT_NE(result.Err.find("eqhost: " + Path("in/broken.wav") +
                              ": cannot read: Format not recognised.\n"),
              std::string::npos)
        << result.Err;
    EXPECT_NE(result.Err.find("eqhost: " + Path("in/empty.flac") + ": cannot read: "),
              std::string::npos)
        << result.Err;
    EXPECT_NE(result.Err.find("eqhost: " + Path("in/e.caf") + ": "), std::string::npos)
        << result.Err;
    const std::string summary = "eqhost: " + Path("out") +
                                ": 6 written, 2 failed: " + Path("in/broken.wav") + " " +
                                Path("in/empty.flac") + "\n";
    EXPECT_TRUE(result.Err.ends_with(summary)) << result.Err;
    for (std::size_t start = 0, end = 0; (end = result.Err.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = result.Err.substr(start, end - start);
      EXPECT_TRUE(line.starts_with("eqhost: " + Path("in/")) || line + "\n" == summary) << line;
    }

    EXPECT_EQ(Names("out"),
              (std::vector<std::string>{"a.wav", "b.flac", "c.aiff", "d.au", "e.caf", "f.oga"}));
    for (const std::string& input : good) {
      SCOPED_TRACE(input);
      const std::string name = std::filesystem::path(input).filename();
      EXPECT_TRUE(ReadFile(Path("out/" + name)) == SingleRun(input, options));
    }
    const test_support::Sound lossy = test_support::ReadSound(Path("out/f.oga"));
    EXPECT_EQ(lossy.Format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    EXPECT_EQ(lossy.Samples.size(), 2u * 8000u);
  }
}

// A run's messages show its input's name escaped; passed on, they keep it
// so, and no raw control character from a file name reaches the terminal.
TEST_F(EqhostBatch, AFileNameWithControlCharactersIsShownEscaped) {
  const std::string name = "in/bad\n\x1b[31m.wav", shown = Path("in/bad\\n\\x1b[31m.wav");
  WriteFile(Path(name), {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd'});
  const ProgramResult result = Eqhost({"--output-dir", Path("out"), Path(name)});
  EXPECT_EQ(result.Status, 1);
  EXPECT_EQ(result.Err, "eqhost: " + shown + ": cannot read: Format not recognised.\n" +
                            "eqhost: " + Path("out") + ": 0 written, 1 failed: " + shown + "\n");
}

TEST_F(EqhostBatch, FilesThatExistAreSkippedUnlessForced) {
  MakeSound("in/a.wav", 2, 44100, 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  MakeSound("in/b.wav", 1, 44100, 3000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::filesystem::create_directory(Path("out"));
  WriteFile(Path("out/a.wav"), {'o', 'l', 'd'});
  ProgramResult result = Eqhost({"--output-dir", Path("out"), Path("in/a.wav"), Path("in/b.wav")});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Err, "eqhost: " + Path("out") +
                            ": 1 written, 1 skipped (already there; --force replaces them)\n");
  EXPECT_EQ(ReadFile(Path("out/a.wav")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(ReadFile(Path("out/b.wav")) == SingleRun("in/b.wav"));

  result = Eqhost({"--output-dir", Path("out"), "--force", Path("in/a.wav"), Path("in/b.wav")});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Err, "eqhost: " + Path("out") + ": 2 written\n");
  EXPECT_TRUE(ReadFile(Path("out/a.wav")) == SingleRun("in/a.wav"));
}

TEST_F(EqhostBatch, APlanThatWouldOverwriteOrCannotBeKeptIsRefusedBeforeAnyWork) {
  MakeSound("in/x.wav", 1, 44100, 1000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  MakeSound("in/other/x.wav", 1, 44100, 1000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string out = Path("out");
  const struct {
    std::vector<std::string> Arguments;
    std::string Error;
  } cases[] = {
      {{"--output-dir", out, Path("in/x.wav"), Path("in/other/x.wav")},
       "eqhost: " + out + "/x.wav: both " + Path("in/x.wav") + " and " + Path("in/other/x.wav") +
           " would be written to it; run them apart, or rename one\n"},
      {{"--output-dir", out, Path("in/x.wav"), Path("in/x.wav")},
       "eqhost: " + out + "/x.wav: both " + Path("in/x.wav") + " and " + Path("in/x.wav") +
           " would be written to it; run them apart, or rename one\n"},
      {{"--output-dir", out, "-"},
       "eqhost: -: standard input has no name to write it under in --output-dir\n"},
      {{"--output-dir", out, "--meter", Path("in/x.wav")},
       "eqhost: --meter: not with --output-dir, whose files run side by side, as fast as they "
       "can, into files\n"},
      {{"--output-dir", out, "--jobs", "0", Path("in/x.wav")},
       "eqhost: --jobs 0: not a number of runs; give 1 to 1024\n"},
      {{"--jobs", "2", Path("in/x.wav"), Path("y.wav")},
       "eqhost: --jobs: only with --output-dir\n"},
      {{Path("in/x.wav"), Path("y.wav"), Path("z.wav")},
       "eqhost: give IN and OUT, or --output-dir DIR and the INs (see eqhost --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    const ProgramResult result = Eqhost(c.Arguments);
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Err, c.Error);
    struct stat status {};
    EXPECT_NE(stat(out.c_str(), &status), 0);  // not even the folder made
  }
}

TEST_F(EqhostBatch, AStopSignalStopsEveryRunAndLeavesOnlyWholeFiles) {
  // Blocks of one frame make each run last a second or two.
  for (const char* name : {"in/a.wav", "in/b.wav", "in/c.wav", "in/d.wav"}) {
    MakeSound(name, 1, 8000, 8000 * 60, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  }
  RunningProgram batch({ToolPath("eqhost"), "--output-dir", Path("out"), "--jobs", "2",
                        "--block-bytes", "2", Path("in/a.wav"), Path("in/b.wav"), Path("in/c.wav"),
                        Path("in/d.wav")});
  // Until both runs have their temporary outputs, then to this process alone.
  const auto started = [&] {
    std::error_code error;
    std::size_t temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Path("out"), error)) {
      if (entry.path().filename().string().starts_with(".eqhost-")) ++temporaries;
    }
    return temporaries == 2;
  };
  for (int tries = 0; tries < 500 && !started(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started());
  batch.Signal(SIGTERM);
  batch.Wait();
  EXPECT_EQ(batch.EndingSignal(), SIGTERM);
  EXPECT_EQ(batch.ErrorText(), "eqhost: " + Path("out") + ": 0 written, 4 not done\n");
  EXPECT_EQ(Names("out"), std::vector<std::string>{});
}

TEST_F(EqhostBatch, OnATerminalOneLineShowsTheProgressOfTheWhole) {
  for (const char* name : {"in/a.wav", "in/b.wav", "in/c.wav"}) {
    MakeSound(name, 2, 44100, 44100 * 40, SF_FORMAT_WAV | SF_FORMAT_PCM_16);  // bars of their own
  }
  // script gives the batch a terminal; its runs have a pipe each.
  const ProgramResult result =
      RunProgram({"/usr/bin/script", "-qec",
                  "'" + ToolPath("eqhost") + "' --output-dir '" + Path("out") + "' --jobs 2 '" +
                      Path("in/a.wav") + "' '" + Path("in/b.wav") + "' '" + Path("in/c.wav") + "'",
                  "/dev/null"});
  ASSERT_EQ(result.Status, 0) << result.Out;
  // Every picture of the line is the batch's: "[###...] N of 3 files, R running".
  std::size_t pictures = 0;
  for (auto at = result.Out.find('\r'); at != std::string::npos;
       at = result.Out.find('\r', at + 1)) {
    const std::string rest =
        result.Out.substr(at + 1, result.Out.find_first_of("\r\n", at + 1) - at - 1);
    if (rest.empty() || rest == "\x1b[K" || rest.starts_with("\x1b[Keqhost: ")) continue;
    EXPECT_TRUE(rest.starts_with("[") && rest.find(" of 3 files, ") != std::string::npos) << rest;
    ++pictures;
  }
  EXPECT_GE(pictures, 1u);
  EXPECT_NE(result.Out.find("[##############################] 3 of 3 files, 0 running"),
            std::string::npos);
  EXPECT_TRUE(result.Out.ends_with("eqhost: " + Path("out") + ": 3 written\r\n")) << result.Out;
}

}  // namespace
