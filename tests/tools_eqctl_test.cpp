// eqctl run as a program of its own against a temporary store: what it
// writes, what it shows, and that every refusal leaves the store as it was.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "presets.h"
#include "programs.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string TextOf(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

class Eqctl : public testing::Test {
 protected:
  ProgramResult Run(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), ToolPath("eqctl"));
    return RunProgram(arguments, input);
  }

  bool HasValue() const { return access(store_.ValuePath().c_str(), F_OK) == 0; }
  std::vector<std::uint8_t> Value() const { return ReadFile(store_.ValuePath()); }
  EQ_Settings Stored() const {
    const std::vector<std::uint8_t> bytes = Value();
    EXPECT_EQ(bytes.size(), sizeof(EQ_Settings));
    EQ_Settings settings{};
    std::memcpy(&settings, bytes.data(), std::min(bytes.size(), sizeof settings));
    return settings;
  }

  std::uint32_t SignalWord() const { return store_.SignalWord(); }
  void ClearSignal() {
    if (access(store_.EventPath().c_str(), F_OK) == 0) WriteFile(store_.EventPath(), {0, 0, 0, 0});
  }

  void Store(const EQ_Settings& settings) {
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
    ClearSignal();
  }

  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  TempStore store_;
};

TEST_F(Eqctl, SetChangesOnlyTheWordsItIsGivenAndThenRaisesTheSignal) {
  // No value yet: a change starts from all zero words.
  ASSERT_EQ(Run({"set", "--preamp", "+3"}).Status, 0);
  EQ_Settings expected{};
  expected.PreampDb = 3;
  EXPECT_EQ(Value(), BytesOf(expected));
  EXPECT_NE(SignalWord(), 0u);

  EQ_Settings stored = FlatSettings(-5, 2);
  stored.Enabled = 7;
  stored.Reserved = 0x12345678;
  stored.ClampBands = 1;
  Store(stored);
  ASSERT_EQ(Run({"set", "--band", "3=-16", "--band", "9=16"}).Status, 0);
  stored.BandDb[3] = -16;
  stored.BandDb[9] = 16;
  EXPECT_EQ(Value(), BytesOf(stored));
  EXPECT_NE(SignalWord(), 0u);

  // All ten at once, single bands applied after them; on and off.
  ClearSignal();
  ASSERT_EQ(Run({"set", "--bands", "-1,-2,-3,-4,-5,6,7,8,9,10", "--band", "0=4", "--off"}).Status,
            0);
  const std::int32_t bands[EQ_BAND_COUNT] = {4, -2, -3, -4, -5, 6, 7, 8, 9, 10};
  std::memcpy(stored.BandDb, bands, sizeof bands);
  stored.Enabled = 0;
  EXPECT_EQ(Value(), BytesOf(stored));
  EXPECT_NE(SignalWord(), 0u);
  ASSERT_EQ(Run({"set", "--on"}).Status, 0);
  EXPECT_EQ(Stored().Enabled, 1);
  EXPECT_EQ(Stored().Reserved, 0x12345678);
}

TEST_F(Eqctl, AChangeThatCannotBeWrittenRaisesNoSignal) {
  // A file where the key's directory belongs: the value cannot be replaced.
  ASSERT_EQ(mkdir((store_.Home() + "/registry").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((store_.Home() + "/registry/Software").c_str(), 0700), 0);
  WriteFile(store_.KeyDirectory(), {'x'});
  WriteFile(Path("raw.bin"), BytesOf(FlatSettings()));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"set", "--preamp", "1"},
        {"preset", "rock"},
        {"write-raw", Path("raw.bin")}}) {
    const ProgramResult result = Run(arguments);
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Err.find("cannot"), std::string::npos) << result.Err;
    EXPECT_EQ(SignalWord(), 0u);
  }
}

TEST_F(Eqctl, RefusalsNameTheArgumentAndLeaveTheStoreAsItWas) {
  const std::string badFile = Path("bad.eq");
  WriteFile(badFile, {'p', 'r', 'e', 'a', 'm', 'p', ' ', '=', ' ', '9', '9', '\n'});
  const struct {
    std::vector<std::string> Arguments;
    const char* Names;  // the argument as the message quotes it
    const char* Range;  // what the message says is allowed
  } cases[] = {
      {{"set", "--preamp", "17"}, "--preamp 17", "-16 to +16"},
      {{"set", "--preamp", "-17"}, "--preamp -17", "-16 to +16"},
      {{"set", "--preamp", "2.5"}, "--preamp 2.5", "-16 to +16"},
      {{"set", "--preamp", "loud"}, "--preamp loud", "-16 to +16"},
      {{"set", "--preamp", ""}, "--preamp ", "-16 to +16"},
      {{"set", "--band", "10=1"}, "--band 10=1", "0 to 9"},
      {{"set", "--band", "-1=1"}, "--band -1=1", "0 to 9"},
      {{"set", "--band", "3"}, "--band 3", "-16 to +16"},
      {{"set", "--band", "3=+17"}, "--band 3=+17", "-16 to +16"},
      {{"set", "--band", "3=0.5"}, "--band 3=0.5", "-16 to +16"},
      {{"set", "--bands", "1,2,3"}, "--bands 1,2,3", "ten"},
      {{"set", "--bands", "0,0,0,0,0,0,0,0,0,0,0"}, "--bands", "ten"},
      {{"set", "--bands", "0,0,0,0,0,0,0,0,0,x"}, "band 9", "-16 to +16"},
      // A good change beside a bad one is refused whole.
      {{"set", "--preamp", "3", "--band", "12=0"}, "--band 12=0", "0 to 9"},
      {{"set", "--on", "--off"}, "--off", "--on"},
      {{"set"}, "set", "--preamp"},
      {{"preset", "nope"}, "preset nope", "eqctl presets"},
      {{"preset", "Rokc"}, "preset Rokc", "no such preset; did you mean rock? eqctl presets"},
      {{"load", badFile}, "bad.eq:1", "-16 to +16"},
      {{"show", "--rate-index", "6"}, "--rate-index 6", "0 to 5"},
      {{"plot", "-o", Path("x.svg"), "--rate-index", "x"}, "--rate-index x", "0 to 5"},
      // Numbers too long for 32 bits are out of range, not "not a number".
      {{"set", "--preamp", "99999999999"}, "--preamp 99999999999", "is out of range; levels"},
      {{"set", "--band", "99999999999=1"}, "--band 99999999999=1", "is out of range; bands"},
      {{"set", "--band", "3=-99999999999"}, "--band 3=-99999999999", "is out of range"},
      {{"save", Path("x.eq"), "--rate-index", "99999999999"},
       "--rate-index 99999999999",
       "is out of range; rate indexes are 0 to 5"},
      // The plot is SVG, whatever the name would have it be.
      {{"plot", "-o", Path("x.png")}, "x.png", "ends in .svg"},
      {{"frobnicate"}, "frobnicate", "--help"},
  };
  for (const bool withValue : {false, true}) {
    if (withValue) Store(FlatSettings(2, -3));
    for (const auto& c : cases) {
      const std::vector<std::uint8_t> before = HasValue() ? Value() : std::vector<std::uint8_t>{};
      const ProgramResult result = Run(c.Arguments);
      SCOPED_TRACE(result.Err);
      EXPECT_EQ(result.Status, 2);
      EXPECT_NE(result.Err.find(c.Names), std::string::npos);
      EXPECT_NE(result.Err.find(c.Range), std::string::npos);
      EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1);
      EXPECT_EQ(HasValue(), withValue);
      if (withValue) {
        EXPECT_EQ(Value(), before);
      }
      EXPECT_EQ(SignalWord(), 0u);
    }
  }
}

TEST_F(Eqctl, ShowPrintsTheLevelsWithTheirCentresOrTheRawBytes) {
  EQ_Settings stored = FlatSettings(-2, 0);
  stored.BandDb[0] = 5;
  stored.BandDb[3] = -3;
  stored.BandDb[9] = 20;  // beyond the range: shown, with what the engine uses
  Store(stored);
  ProgramResult shown = Run({"show"});
  ASSERT_EQ(shown.Status, 0) << shown.Err;
  EXPECT_NE(shown.Out.find("equalizer on"), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("44100 Hz set"), std::string::npos);
  EXPECT_NE(shown.Out.find("preamp             -2 dB  |              ##|                |"),
            std::string::npos)
      << shown.Out;
  EXPECT_NE(shown.Out.find("band 0     60 Hz   +5 dB  |                |#####           |"),
            std::string::npos);
  EXPECT_NE(shown.Out.find("band 3    600 Hz   -3 dB  |             ###|                |"),
            std::string::npos);
  EXPECT_NE(shown.Out.find("band 9  16000 Hz  +20 dB"), std::string::npos);
  EXPECT_NE(shown.Out.find("(used as +16)"), std::string::npos);

  shown = Run({"show", "--rate-index", "3"});
  EXPECT_NE(shown.Out.find("band 9   5500 Hz"), std::string::npos) << shown.Out;

  shown = Run({"show", "--raw"});
  EXPECT_EQ(shown.Out,
            "01000000 feffffff 05000000 00000000 00000000 fdffffff 00000000 00000000 00000000 "
            "00000000 00000000 14000000 00000000 00000000\n");

  // A malformed or missing value is said so, plainly.
  ASSERT_EQ(settings_writer::WriteSettingsValue("\x01\0\0\0\x02\0\0\0", 8), 0);
  shown = Run({"show"});
  EXPECT_EQ(shown.Status, 1);
  EXPECT_NE(shown.Err.find("8 bytes, not 56"), std::string::npos) << shown.Err;
  EXPECT_EQ(Run({"show", "--raw"}).Out, "01000000 02000000\n");
  ASSERT_EQ(settings_writer::DeleteSettingsValue(), 0);
  shown = Run({"show"});
  EXPECT_EQ(shown.Status, 1);
  EXPECT_NE(shown.Err.find("no settings value is stored"), std::string::npos);
  EXPECT_EQ(Run({"show", "--raw"}).Status, 1);
}

// A stored value longer than a record, even one of a terabyte (a sparse
// file), is read no further than a record: it is reported as too long, and
// the commands that set the levels replace it, starting from the defaults.
TEST_F(Eqctl, AValueTooLongIsReportedAndTheChangesThatSetTheLevelsReplaceIt) {
  Store(FlatSettings(3, -2));
  const std::string settingsFile = Path("levels.eq");
  ASSERT_EQ(Run({"save", settingsFile}).Status, 0);
  const eq_tools::Preset& rock = *eq_tools::FindPreset("rock");
  EQ_Settings fromPreset{};
  fromPreset.Enabled = 1;
  fromPreset.PreampDb = rock.PreampDb;
  std::memcpy(fromPreset.BandDb, rock.BandDb, sizeof fromPreset.BandDb);
  EQ_Settings fromSet{};
  fromSet.PreampDb = 5;
  const struct {
    std::vector<std::string> Arguments;
    EQ_Settings Stored;
  } changes[] = {
      {{"set", "--preamp", "5"}, fromSet},
      {{"preset", "rock"}, fromPreset},
      {{"load", settingsFile}, FlatSettings(3, -2)},
  };
  for (const off_t length : {off_t{57}, off_t{200} << 20, off_t{1} << 40}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const auto makeTooLong = [&] {
      Store(PatternedSettings());
      ASSERT_EQ(truncate(store_.ValuePath().c_str(), length), 0);
    };
    makeTooLong();
    const std::string tooLong = "too long (" + std::to_string(length) + " bytes, not 56)";
    for (const std::vector<std::string>& shown :
         {std::vector<std::string>{"show"}, std::vector<std::string>{"show", "--raw"}}) {
      const ProgramResult result = Run(shown);
      EXPECT_EQ(result.Status, 1) << shown.back() << ": " << result.Err;
      EXPECT_NE(result.Err.find(tooLong), std::string::npos) << result.Err;
      EXPECT_EQ(result.Out, "");
    }
    // Not a byte more than a record and one more is read, as strace sees the
    // reads of the value's file ("PID read(FD<PATH>, ..., ROOM) = GOT").
    ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "strace is missing (scripts/setup-machine)";
    const std::string trace = Path("trace");
    ASSERT_EQ(RunProgram({"/usr/bin/strace", "-f", "-y", "-qq", "-o", trace, "-e",
                          "trace=read,pread64,readv,preadv,preadv2", "-E",
                          "ASAN_OPTIONS=detect_leaks=0", ToolPath("eqctl"), "show"})
                  .Status,
              1);
    std::ifstream traced(trace);
    long long valueBytesRead = 0;
    for (std::string line; std::getline(traced, line);) {
      const std::size_t result = line.rfind(" = ");
      if (line.find("<" + store_.ValuePath() + ">") == std::string::npos ||
          result == std::string::npos) {
        continue;
      }
      valueBytesRead += std::max(0LL, std::stoll(line.substr(result + 3)));
    }
    EXPECT_LE(valueBytesRead, 57);
    for (const auto& change : changes) {
      SCOPED_TRACE(change.Arguments[0]);
      makeTooLong();
      const ProgramResult result = Run(change.Arguments);
      EXPECT_EQ(result.Status, 0) << result.Err;
      EXPECT_NE(result.Err.find(tooLong), std::string::npos) << result.Err;
      EXPECT_NE(result.Err.find("what this does not set comes from the defaults"),
                std::string::npos)
          << result.Err;
      EXPECT_EQ(Value(), BytesOf(change.Stored));
      EXPECT_NE(SignalWord(), 0u);
    }
  }
}

TEST_F(Eqctl, PresetsApplyAndSurviveASaveAndLoadRoundTrip) {
  const ProgramResult listed = Run({"presets"});
  ASSERT_EQ(listed.Status, 0);
  EQ_Settings other = FlatSettings(0, 1);
  other.Reserved = 99;
  for (const eq_tools::Preset& preset : eq_tools::Presets()) {
    SCOPED_TRACE(preset.Name);
    EXPECT_NE(listed.Out.find(std::string(preset.Name) + " "), std::string::npos);
    Store(other);
    // In any case: ROCK is rock.
    std::string upper = preset.Name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(Run({"preset", upper}).Status, 0);
    EQ_Settings expected = other;
    expected.Enabled = 1;
    expected.PreampDb = preset.PreampDb;
    std::memcpy(expected.BandDb, preset.BandDb, sizeof expected.BandDb);
    EXPECT_EQ(Value(), BytesOf(expected));
    EXPECT_NE(SignalWord(), 0u);

    const std::string file = Path(std::string(preset.Name) + ".eq");
    ASSERT_EQ(Run({"save", file}).Status, 0);
    Store(other);
    ASSERT_EQ(Run({"load", file}).Status, 0);
    EXPECT_EQ(Value(), BytesOf(expected));
    EXPECT_NE(SignalWord(), 0u);
  }
  // Switched off survives too, and a missing file is a failure, not a refusal.
  ASSERT_EQ(Run({"set", "--off"}).Status, 0);
  ASSERT_EQ(Run({"save", Path("off.eq")}).Status, 0);
  ASSERT_EQ(Run({"set", "--on"}).Status, 0);
  ASSERT_EQ(Run({"load", Path("off.eq")}).Status, 0);
  EXPECT_EQ(Stored().Enabled, 0);
  EXPECT_EQ(Run({"load", Path("missing.eq")}).Status, 1);
}

// A settings file as a Windows editor saves it: a byte-order mark first and
// CR LF line ends.
TEST_F(Eqctl, LoadTakesAFileSavedByAWindowsEditor) {
  Store(FlatSettings(3, -2));
  const std::string saved = Path("saved.eq");
  ASSERT_EQ(Run({"save", saved}).Status, 0);
  std::string windows = "\xEF\xBB\xBF";
  for (const std::uint8_t byte : ReadFile(saved)) {
    if (byte == '\n') windows += '\r';
    windows += static_cast<char>(byte);
  }
  const std::string edited = Path("edited.eq");
  WriteFile(edited, std::vector<std::uint8_t>(windows.begin(), windows.end()));

  Store(FlatSettings(0, 0));
  const ProgramResult loaded = Run({"load", edited});
  ASSERT_EQ(loaded.Status, 0) << loaded.Err;
  EXPECT_EQ(Value(), BytesOf(FlatSettings(3, -2)));
  EXPECT_NE(SignalWord(), 0u);
}

TEST_F(Eqctl, RawValuesSignalAndDeleteDoExactlyWhatTheySay) {
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{3}, std::size_t{56}, std::size_t{60}}) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 ^ i);
    const std::string file = Path("raw.bin");
    WriteFile(file, bytes);
    ClearSignal();
    ASSERT_EQ(Run({"write-raw", file}).Status, 0);
    EXPECT_EQ(Value(), bytes);
    EXPECT_NE(SignalWord(), 0u);
    ClearSignal();
    ASSERT_EQ(Run({"write-raw", "-"}, std::string(bytes.begin(), bytes.end())).Status, 0);
    EXPECT_EQ(Value(), bytes);
    EXPECT_NE(SignalWord(), 0u);
  }

  // Deleting does not raise; raising touches nothing else.
  ClearSignal();
  ASSERT_EQ(Run({"delete"}).Status, 0);
  EXPECT_FALSE(HasValue());
  EXPECT_EQ(SignalWord(), 0u);
  EXPECT_EQ(Run({"delete"}).Status, 0);
  ASSERT_EQ(Run({"signal"}).Status, 0);
  EXPECT_NE(SignalWord(), 0u);
  EXPECT_FALSE(HasValue());
}

TEST_F(Eqctl, PlotWritesAPictureThatRenders) {
  const std::string svg = Path("response.svg");
  EXPECT_EQ(Run({"plot", "-o", svg}).Status, 1);  // nothing stored, nothing to plot
  EXPECT_NE(access(svg.c_str(), F_OK), 0);

  Store(FlatSettings(-2, 4));
  // Only under an SVG name; a refused name is never created.
  for (const char* name : {"response.png", "response.svg.png", "response", "svg"}) {
    EXPECT_EQ(Run({"plot", "-o", Path(name)}).Status, 2) << name;
    EXPECT_NE(access(Path(name).c_str(), F_OK), 0) << name;
  }
  ASSERT_EQ(Run({"plot", "-o", Path("upper.SVG")}).Status, 0);
  ASSERT_EQ(Run({"plot", "-o", svg, "--rate-index", "4"}).Status, 0);
  const std::vector<std::uint8_t> bytes = ReadFile(svg);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_NE(text.find("band 0-2: 62 Hz"), std::string::npos);  // shared centres, one mark
  EXPECT_NE(text.find("band 9: 8000 Hz"), std::string::npos);
  EXPECT_NE(text.find("Rate index 4 (16000 Hz set)"), std::string::npos);

  // Any rate: a 96000 Hz stream has its bands where the 48000 Hz set has them.
  const std::string high = Path("high.svg");
  ASSERT_EQ(Run({"plot", "-o", high, "--rate", "96000"}).Status, 0);
  const std::vector<std::uint8_t> highBytes = ReadFile(high);
  const std::string highText(highBytes.begin(), highBytes.end());
  EXPECT_NE(highText.find("96000 Hz (a set derived"), std::string::npos);
  EXPECT_NE(highText.find("band 0: 60 Hz"), std::string::npos);
  EXPECT_NE(highText.find("band 9: 16000 Hz"), std::string::npos);
  EXPECT_EQ(Run({"plot", "-o", high, "--rate", "500"}).Status, 2);
  EXPECT_EQ(Run({"plot", "-o", high, "--rate", "96000", "--rate-index", "0"}).Status, 2);

  // A real renderer reads it, when the machine has one.
  if (access("/usr/bin/rsvg-convert", X_OK) != 0) GTEST_SKIP() << "rsvg-convert is missing";
  const std::string png = Path("response.png");
  const ProgramResult rendered = RunProgram({"/usr/bin/rsvg-convert", svg, "-o", png});
  ASSERT_EQ(rendered.Status, 0) << rendered.Err;
  const std::vector<std::uint8_t> image = ReadFile(png);
  ASSERT_GT(image.size(), 1000u);
  EXPECT_EQ(std::string(image.begin() + 1, image.begin() + 4), "PNG");
}

// Each file eqctl writes is replaced whole or not at all: under a size
// limit, as on a full disk, the old file stays as it was and no temporary
// file is left beside it.
TEST_F(Eqctl, OutputFilesAreReplacedWholeOrLeftAsTheyWere) {
  Store(FlatSettings(2, -3));
  const std::string folder = Path("out");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string curve = Path("flat.csv");
  const std::string flat = "frequency,gain\n20,0\n20000,0\n";
  WriteFile(curve, std::vector<std::uint8_t>(flat.begin(), flat.end()));
  const std::string old(2000, 'o');
  const struct {
    std::string Path;
    std::vector<std::string> Arguments;  // after eqctl
    const char* Starts;                  // how the new file begins
  } outputs[] = {
      {folder + "/settings.eq", {"save", folder + "/settings.eq"}, "#"},
      {folder + "/plot.svg", {"plot", "-o", folder + "/plot.svg"}, "<?xml"},
      {folder + "/fit.svg", {"import", curve, "--dry-run", "--plot", folder + "/fit.svg"}, "<?xml"},
  };
  for (const auto& output : outputs) {
    const std::string& path = output.Path;
    SCOPED_TRACE(path);
    WriteFile(path, std::vector<std::uint8_t>(old.begin(), old.end()));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::vector<std::string> before = NamesIn(folder);
    std::vector<std::string> command = output.Arguments;
    command.insert(command.begin(), ToolPath("eqctl"));

    Launch limited;
    limited.FileSizeLimit = 100;
    const ProgramResult failed = RunProgram(command, "", 60, limited);
    EXPECT_EQ(failed.Status, 1);
    EXPECT_NE(failed.Err.find(path + ": cannot write: File too large"), std::string::npos)
        << failed.Err;
    EXPECT_TRUE(TextOf(path) == old) << TextOf(path).size() << " bytes";
    EXPECT_EQ(NamesIn(folder), before);

    const ProgramResult written = RunProgram(command);
    ASSERT_EQ(written.Status, 0) << written.Err;
    EXPECT_EQ(TextOf(path).rfind(output.Starts, 0), 0u);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);  // a replaced file keeps its permissions
    EXPECT_EQ(NamesIn(folder), before);
  }

  // A link stays a link: the file it names is replaced.
  const std::string real = Path("real.eq"), link = folder + "/link.eq";
  WriteFile(real, std::vector<std::uint8_t>(old.begin(), old.end()));
  ASSERT_EQ(symlink("../real.eq", link.c_str()), 0);
  ASSERT_EQ(Run({"save", link}).Status, 0);
  struct stat status {};
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(TextOf(real).rfind("#", 0), 0u);

  // A file its user may not write is refused, not replaced behind its back.
  // As root, by a copy of eqctl run as nobody; the import needs no store.
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() == 0 && (nobody == nullptr || access("/usr/bin/setpriv", X_OK) != 0)) {
    GTEST_SKIP() << "needs the user nobody and setpriv to test a read-only file as root";
  }
  char pattern[] = "/tmp/eq-output-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string shared = pattern;
  const struct Removed {
    std::string Folder;
    ~Removed() { fs::remove_all(Folder); }
  } removed{shared};
  const std::string eqctl = shared + "/eqctl", readOnly = shared + "/read-only.svg";
  fs::copy_file(ToolPath("eqctl"), eqctl);
  fs::copy_file(curve, shared + "/flat.csv");
  WriteFile(readOnly, std::vector<std::uint8_t>(old.begin(), old.end()));
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  std::vector<std::string> command = {eqctl,       "import", shared + "/flat.csv",
                                      "--dry-run", "--plot", readOnly};
  if (geteuid() == 0) {
    for (const std::string& path : {shared, eqctl, readOnly, shared + "/flat.csv"}) {
      ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                    "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"});
  }
  const ProgramResult refused = RunProgram(command);
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find(readOnly + ": is not writable"), std::string::npos) << refused.Err;
  EXPECT_TRUE(TextOf(readOnly) == old) << TextOf(readOnly).size() << " bytes";
  EXPECT_EQ(NamesIn(shared).size(), 3u);
}

// Standard output a pipe, as in eqctl save /dev/stdout | less: the link
// /proc/self/fd/1 leads to no file name, yet the pipe is written as it is.
TEST_F(Eqctl, APipeNamedThroughDevStdoutIsWrittenAsItIs) {
  Store(FlatSettings(2, -3));
  ASSERT_EQ(Run({"save", Path("settings.eq")}).Status, 0);
  const std::string saved = TextOf(Path("settings.eq"));
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    const ProgramResult result = Run({"save", name});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, saved);
  }
}

// A file-size limit set in a shell (ulimit -f), where SIGXFSZ has its
// default action, which would end eqctl in the middle of a write.
TEST_F(Eqctl, AShellsFileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
  Store(FlatSettings(2, -3));
  const std::vector<std::uint8_t> value = Value();
  const std::string folder = Path("out");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string old = "old";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"save", folder + "/settings.eq"},
        {"plot", "-o", folder + "/plot.svg"},
        {"set", "--preamp", "4"}}) {
    SCOPED_TRACE(arguments[0]);
    const bool changes = arguments[0] == "set";
    const std::string output = changes ? store_.ValuePath() : arguments.back();
    if (!changes) WriteFile(output, std::vector<std::uint8_t>(old.begin(), old.end()));
    const std::vector<std::string> inFolder = NamesIn(folder);
    std::string command = "ulimit -f 0; exec '" + ToolPath("eqctl") + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    const ProgramResult result =
        RunProgram({"/usr/bin/env", "--default-signal=XFSZ", "/bin/bash", "-c", command});
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Err.find(changes ? "cannot write the settings value: "
                                      : output + ": cannot write: "),
              std::string::npos)
        << result.Err;
    EXPECT_NE(result.Err.find("File too large"), std::string::npos) << result.Err;
    if (changes) {
      EXPECT_EQ(Value(), value);
    } else {
      EXPECT_EQ(TextOf(output), old);
    }
    EXPECT_EQ(NamesIn(folder), inFolder);
    for (const std::string& name : NamesIn(store_.KeyDirectory())) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;  // the writer's temporary file
    }
  }
}

// A rendered picture as 8-bit RGB rows (ImageMagick's PPM), and how many
// of its pixels in a box are dark enough to be text: the band labels'
// brown and the legend's black, not the lines' orange or grey.
struct Picture {
  std::size_t Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;
  int DarkPixels(std::size_t left, std::size_t top, std::size_t right, std::size_t bottom) const {
    int dark = 0;
    for (std::size_t y = top; y < std::min(bottom, Height); ++y) {
      for (std::size_t x = left; x < std::min(right, Width); ++x) {
        const std::uint8_t* pixel = &Rgb[3 * (y * Width + x)];
        if (pixel[0] + pixel[1] + pixel[2] < 300) ++dark;
      }
    }
    return dark;
  }
};

Picture ReadPpm(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  const std::string head(bytes.begin(),
                         bytes.begin() + std::min<std::ptrdiff_t>(std::ssize(bytes), 64));
  Picture picture;
  int maximum = 0, consumed = 0;
  if (std::sscanf(head.c_str(), "P6 %zu %zu %d%n", &picture.Width, &picture.Height, &maximum,
                  &consumed) != 3 ||
      maximum != 255) {
    return {};
  }
  picture.Rgb.assign(bytes.begin() + consumed + 1, bytes.end());
  if (picture.Rgb.size() != 3 * picture.Width * picture.Height) return {};
  return picture;
}

// The band labels and the legend are drawn with a white halo under them.
// ImageMagick's own renderer ignores paint-order, with which the halo would
// be drawn over the text and hide it; both it and librsvg must show them.
TEST_F(Eqctl, PlotLabelsAndLegendShowInImageMagickAndLibrsvg) {
  const char* kMagick = "/usr/bin/convert";
  if (access(kMagick, X_OK) != 0 || access("/usr/bin/rsvg-convert", X_OK) != 0) {
    GTEST_SKIP() << "ImageMagick or rsvg-convert is missing";
  }
  // Flat: the curve runs at 0 dB, well above the labels.
  Store(FlatSettings(6, 0));
  const std::string plot = Path("plot.svg"), fit = Path("fit.svg"), curve = Path("curve.csv");
  const std::string text = "frequency,gain\n20,3\n1000,-2\n20000,4\n";
  WriteFile(curve, std::vector<std::uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(Run({"plot", "-o", plot}).Status, 0);
  ASSERT_EQ(Run({"import", curve, "--dry-run", "--plot", fit}).Status, 0);

  const auto render = [&](const std::string& svg, bool magick) {
    const std::string ppm = svg + (magick ? ".magick.ppm" : ".rsvg.ppm");
    if (magick) {
      EXPECT_EQ(RunProgram({kMagick, "MSVG:" + svg, "-depth", "8", "ppm:" + ppm}).Status, 0);
    } else {
      const std::string png = svg + ".png";
      EXPECT_EQ(RunProgram({"/usr/bin/rsvg-convert", svg, "-o", png}).Status, 0);
      EXPECT_EQ(RunProgram(
                    {kMagick, png, "-background", "white", "-flatten", "-depth", "8", "ppm:" + ppm})
                    .Status,
                0);
    }
    return ReadPpm(ppm);
  };
  // Where the plot (960 by 560, the frame from x 70 to 930) draws the label
  // of the bands at 60 to 1000 Hz of the 44100 Hz set: just right of each
  // band's line, rising from the frame's foot (or, where a renderer turns
  // it the other way, falling from it, as ImageMagick does); and the
  // legend at the top right.
  const auto x = [](double hz) { return 70 + 860 * std::log(hz / 20) / std::log(22050.0 / 20); };
  for (const bool magick : {true, false}) {
    SCOPED_TRACE(magick ? "ImageMagick" : "librsvg");
    const Picture picture = render(plot, magick);
    ASSERT_EQ(picture.Width, 960u);
    for (const double hz : {60.0, 170.0, 310.0, 600.0, 1000.0}) {
      const auto line = static_cast<std::size_t>(std::lround(x(hz)));
      // Above and below the frequency axis' own labels and title.
      EXPECT_GT(picture.DarkPixels(line + 4, 380, line + 17, 472) +
                    picture.DarkPixels(line + 4, 514, line + 17, 560),
                20)
          << "band label at " << hz;
    }
    const Picture withTarget = render(fit, magick);
    ASSERT_EQ(withTarget.Width, 960u);
    EXPECT_GT(withTarget.DarkPixels(600, 85, 885, 125), 200) << "the legend";
  }
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// True when `text` holds a control byte other than the newlines that end
// its lines: what a terminal would act on.
bool HoldsControlBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f';
  });
}

TEST_F(Eqctl, LoadShowsTheFilesBytesEscapedAndCutsLongLines) {
  const std::string escapes = Path("escapes.eq");
  WriteText(escapes, "band0 = \x1b]0;owned\x07\x1b[2J\n");
  const ProgramResult titled = Run({"load", escapes});
  EXPECT_EQ(titled.Status, 2);
  EXPECT_FALSE(HoldsControlBytes(titled.Err)) << titled.Err;
  EXPECT_NE(titled.Err.find("escapes.eq:1: band0: '\\x1b]0;owned\\x07\\x1b[2J' is not a number"),
            std::string::npos)
      << titled.Err;

  const std::string longLine = Path("long.eq");
  WriteText(longLine, std::string(5000, 'x') + "\n");
  const ProgramResult cut = Run({"load", longLine});
  EXPECT_EQ(cut.Status, 2);
  EXPECT_NE(cut.Err.find("expected 'key = value', found '" + std::string(40, 'x') + "...'"),
            std::string::npos)
      << cut.Err;
  EXPECT_LT(cut.Err.size(), 200u);

  std::string junk;
  for (int i = 0; i < 3000; ++i) junk += static_cast<char>((i * 37 + 11) % 256);
  const std::string binary = Path("junk.eq");
  WriteText(binary, junk);
  const ProgramResult shown = Run({"load", binary});
  EXPECT_EQ(shown.Status, 2);
  EXPECT_FALSE(HoldsControlBytes(shown.Err)) << shown.Err;
  EXPECT_LT(shown.Err.size(), 400u);

  // A file name is input too.
  const ProgramResult named = Run({"load", Path("\x1b[2Jmissing.eq")});
  EXPECT_EQ(named.Status, 1);
  EXPECT_FALSE(HoldsControlBytes(named.Err)) << named.Err;
  EXPECT_NE(named.Err.find("\\x1b[2Jmissing.eq: cannot read"), std::string::npos) << named.Err;
  EXPECT_FALSE(HasValue());
}

}  // namespace
