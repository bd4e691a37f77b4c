// eqhost in pipelines: IN - and OUT -, with ffmpeg and sox as the real
// other ends, against eqhost's runs on files; and the streams' edges: the
// formats that cannot pass through a pipe, the meter, a stop signal, a
// reader that goes away and a write that fails.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "programs.h"
#include "settings_writer.h"
#include "sounds.h"
#include "temp_store.h"

namespace {

using namespace test_support;

class EqhostStreams : public testing::Test {
 protected:
  void SetUp() override {
    EQ_Settings settings = FlatSettings(-2);
    const std::int32_t bands[EQ_BAND_COUNT] = {6, 4, 0, -3, 2, 5, 0, -4, 3, 1};
    std::copy(std::begin(bands), std::end(bands), settings.BandDb);
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  }

  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  // A name for the shell, quoted.
  std::string Quoted(const std::string& name) const { return "'" + Path(name) + "'"; }

  static std::string Eqhost() { return "'" + ToolPath("eqhost") + "'"; }

  // `command` in bash, where a pipeline fails when any of its programs
  // does; started, as from a terminal, with SIGPIPE's default action, which
  // this test program ignores.
  static ProgramResult Shell(const std::string& command) {
    return RunProgram({"/usr/bin/env", "--default-signal=PIPE", "/bin/bash", "-c",
                       "set -o pipefail; " + command});
  }

  // A file of noise in `name`, and what eqhost makes of it as a file.
  std::vector<std::int16_t> Prepare(const std::string& name, int channels, int rate,
                                    std::size_t frames, int format = 0) {
    WriteSound(Path(name), Sound{Noise(frames * static_cast<std::size_t>(channels), 4, 9000),
                                 channels, rate, format});
    const ProgramResult result = RunProgram({ToolPath("eqhost"), Path(name), Path("file.wav")});
    EXPECT_EQ(result.Status, 0) << result.Err;
    return ReadSound(Path("file.wav")).Samples;
  }

  // Names in the store's home that eqhost's temporary files take.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(store_.Home())) {
      const std::string name = entry.path().filename();
      if (name.find(".eqhost-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  TempStore store_;
};

TEST_F(EqhostStreams, APipelineGivesWhatARunOnFilesGivesToTheBit) {
  const std::string raw = " -t raw -e signed -b 16 -L";
  const struct {
    const char* What;
    int Channels, Rate;
    std::string Command;  // from in.flac to out.wav
    bool Stream = false;  // out.wav is eqhost's stream, written into a file
  } cases[] = {
      {"ffmpeg, eqhost - -, sox", 2, 44100,
       "ffmpeg -loglevel error -i " + Quoted("in.flac") + " -f wav - | " + Eqhost() +
           " - - | sox -V1 -t wav - " + Quoted("out.wav")},
      {"sox, eqhost - -, ffmpeg", 3, 22050,
       "sox -V1 " + Quoted("in.flac") + " -t wav - | " + Eqhost() +
           " - - | ffmpeg -loglevel error -f wav -i - -y " + Quoted("out.wav")},
      {"AU both ways", 1, 48000,
       "sox -V1 " + Quoted("in.flac") + " -t au - | " + Eqhost() + " - - | sox -V1 -t au - " +
           Quoted("out.wav")},
      {"raw both ways", 2, 16000,
       "sox -V1 " + Quoted("in.flac") + raw + " - | " + Eqhost() +
           " - - --input-raw 16000,2 | sox -V1" + raw + " -r 16000 -c 2 - " + Quoted("out.wav")},
      {"a file into raw", 2, 44100,
       Eqhost() + " " + Quoted("in.flac") + " - --format raw | sox -V1" + raw +
           " -r 44100 -c 2 - " + Quoted("out.wav")},
      {"a WAV stream into a file", 2, 44100,
       "ffmpeg -loglevel error -i " + Quoted("in.flac") + " -f wav - | " + Eqhost() + " - " +
           Quoted("out.wav")},
      // Standard output a regular file: the stream's lengths are made true.
      {"into a file as standard output", 2, 8000,
       Eqhost() + " " + Quoted("in.flac") + " - > " + Quoted("out.wav"), true},
      {"a FLAC file as standard input", 2, 11025,
       Eqhost() + " - " + Quoted("out.wav") + " < " + Quoted("in.flac")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<std::int16_t> expected =
        Prepare("in.flac", c.Channels, c.Rate, 30000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const ProgramResult result = Shell(c.Command);
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "");
    const Sound output = ReadSound(Path("out.wav"));
    EXPECT_EQ(output.Channels, c.Channels);
    EXPECT_EQ(output.SampleRate, c.Rate);
    EXPECT_TRUE(output.Samples == expected);
    if (c.Stream) {
      // The header states what the file holds.
      const std::vector<std::uint8_t> bytes = ReadFile(Path("out.wav"));
      std::uint32_t riff = 0, data = 0;
      std::memcpy(&riff, bytes.data() + 4, 4);
      std::memcpy(&data, bytes.data() + 40, 4);
      EXPECT_EQ(riff, bytes.size() - 8);
      EXPECT_EQ(data, bytes.size() - 44);
    }
  }
}

TEST_F(EqhostStreams, MessagesAndTheMeterGoToStandardErrorWhenOutIsStandardOutput) {
  // Loud enough to clip, so that the count's line is there too.
  const EQ_Settings loud = FlatSettings(9, 3);
  ASSERT_EQ(settings_writer::WriteSettingsValue(&loud, sizeof loud), 0);
  WriteSound(Path("in.wav"), Sound{Noise(5000, 4, 32767), 1, 44100, 0});
  const ProgramResult file = RunProgram({ToolPath("eqhost"), Path("in.wav"), Path("file.wav")});
  ASSERT_EQ(file.Status, 0) << file.Err;
  const std::string named = "eqhost: " + Path("in.wav") + ": ";
  ASSERT_EQ(file.Err.rfind(named, 0), 0u) << file.Err;
  const std::string summary = file.Err.substr(named.size());
  ASSERT_NE(summary.find(" samples clipped"), std::string::npos) << file.Err;

  const ProgramResult result = Shell(Eqhost() + " - - --meter < " + Quoted("in.wav") + " > " +
                                     Quoted("out.wav") + " 2> " + Quoted("err.txt"));
  ASSERT_EQ(result.Status, 0) << result.Err;
  EXPECT_TRUE(ReadSound(Path("out.wav")).Samples == ReadSound(Path("file.wav")).Samples);
  // Five blocks' levels, then the count, named after standard input.
  const std::vector<std::uint8_t> bytes = ReadFile(Path("err.txt"));
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c != '\n') {
      line += c;
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  ASSERT_EQ(lines.size(), 6u) << text;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ' '), 9) << lines[i];
  }
  EXPECT_EQ(lines[5] + "\n", "eqhost: standard input: " + summary);
}

TEST_F(EqhostStreams, WhatCannotPassThroughAPipeIsRefusedWithTheReason) {
  Prepare("in.flac", 2, 44100, 3000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  WriteSound(Path("in.caf"),
             Sound{Noise(6000, 1, 5000), 2, 44100, SF_FORMAT_CAF | SF_FORMAT_PCM_16});
  const std::string streams =
      "; from a pipe eqhost reads WAV, AIFF and AU streams, and raw ones with --input-raw\n";
  const struct {
    std::string Command, Error;
    int Status;
  } cases[] = {
      // libsndfile reads FLAC and CAF by seeking: it cannot open the one
      // from a pipe, and would read the other as empty.
      {"cat " + Quoted("in.flac") + " | " + Eqhost() + " - " + Quoted("out.wav"),
       "eqhost: standard input: cannot read from a pipe (Error : flac decoder lost sync.)" +
           streams,
       1},
      {"cat " + Quoted("in.caf") + " | " + Eqhost() + " - " + Quoted("out.wav"),
       "eqhost: standard input: cannot read CAF (Apple Core Audio File) from a pipe: libsndfile "
       "reads it by seeking in the file; give eqhost the file itself, or convert it to WAV in the "
       "pipe" +
           streams,
       1},
      {Eqhost() + " " + Quoted("in.flac") + " - --format flac | cat",
       "eqhost: --format flac: not a format that can be written to a stream; give wav, au or raw "
       "(the other formats finish their header after the sound, which needs a file to seek in: "
       "name OUT with its extension instead of -)\n",
       2},
      {Eqhost() + " " + Quoted("in.flac") + " " + Quoted("out.wav") + " --format wav",
       "eqhost: --format wav: names the format of OUT -; a named OUT's extension names its own\n",
       2},
      {Eqhost() + " " + Quoted("in.flac") + " - --input-raw 44100,2 | cat",
       "eqhost: --input-raw 44100,2: describes IN -; a named IN's own header describes it\n", 2},
      {"cat " + Quoted("in.flac") + " | " + Eqhost() + " - - --input-raw 44100 | cat",
       "eqhost: --input-raw 44100: not a layout; give the rate (1 to 1000000 Hz) and the channels "
       "(1 to 8), as 44100,2\n",
       2},
      {"cat " + Quoted("in.flac") + " | " + Eqhost() + " - - --input-raw x,2 | cat",
       "eqhost: --input-raw x,2: not a layout; give the rate (1 to 1000000 Hz) and the channels "
       "(1 to 8), as 44100,2\n",
       2},
      {"cat " + Quoted("in.flac") + " | " + Eqhost() + " - " + Quoted("out.wav") + " --step",
       "eqhost: --step: waits for lines on standard input, which IN - takes\n", 2},
      {Eqhost() + " " + Quoted("in.flac") + " - >> " + Quoted("in.flac"),
       "eqhost: standard output: is the input file itself; write to another file\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    const ProgramResult result = Shell(c.Command);
    EXPECT_EQ(result.Status, c.Status);
    EXPECT_EQ(result.Err, c.Error);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(EqhostStreams, AStopSignalEndsAStreamRunByThatSignalWithWhatWasWrittenLeft) {
  // Paced, so that the signal comes in the middle; standard output a file,
  // which keeps what was written: the header as a stream states it, and
  // whole blocks of what a run on files gives.
  const std::vector<std::int16_t> expected = Prepare("in.wav", 2, 8000, 8000 * 20);
  const ProgramResult result =
      Shell("cd " + Quoted("") + " || exit; " + Eqhost() +
            " in.wav - --realtime > out.wav & sleep 1; kill -TERM $!; wait $!; echo $?");
  EXPECT_EQ(result.Out, "143\n");
  EXPECT_EQ(result.Err, "");
  const std::vector<std::uint8_t> bytes = ReadFile(Path("out.wav"));
  ASSERT_GT(bytes.size(), 44u + 4096);
  std::uint32_t data = 0;
  std::memcpy(&data, bytes.data() + 40, 4);
  EXPECT_EQ(data, 0x7FFFF000u);  // unknown: the run did not end
  EXPECT_EQ((bytes.size() - 44) % (1024 * 4), 0u);
  std::vector<std::int16_t> written((bytes.size() - 44) / 2);
  std::memcpy(written.data(), bytes.data() + 44, written.size() * 2);
  ASSERT_LT(written.size(), expected.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(EqhostStreams, AReaderThatGoesAwayEndsTheRunAsInAnyPipeline) {
  Prepare("in.wav", 2, 44100, 44100 * 10);
  // By SIGPIPE, quietly, as a pipeline's programs end...
  ProgramResult result = Shell(Eqhost() + " " + Quoted("in.wav") +
                               " - | head -c 1000 > /dev/null; echo ${PIPESTATUS[0]}");
  EXPECT_EQ(result.Out, "141\n");
  EXPECT_EQ(result.Err, "");
  // ...unless that signal was inherited as ignored: then as a failure.
  result = Shell("trap '' PIPE; " + Eqhost() + " " + Quoted("in.wav") +
                 " - | head -c 1000 > /dev/null; echo ${PIPESTATUS[0]}");
  EXPECT_EQ(result.Out, "1\n");
  EXPECT_EQ(result.Err, "eqhost: standard output: cannot write: Broken pipe\n");
}

TEST_F(EqhostStreams, AStandardOutputThatCannotBeWrittenFailsTheRun) {
  Prepare("in.wav", 2, 44100, 44100 * 3);
  // A file size limit of 100 KiB, with SIGXFSZ ignored so that the write
  // past it fails.
  const ProgramResult result = Shell("ulimit -f 100; trap '' XFSZ; " + Eqhost() + " " +
                                     Quoted("in.wav") + " - > " + Quoted("out.wav"));
  EXPECT_EQ(result.Status, 1);
  EXPECT_EQ(result.Err, "eqhost: standard output: cannot write: File too large\n");
  EXPECT_EQ(ReadFile(Path("out.wav")).size(), 100u * 1024);
}

}  // namespace
