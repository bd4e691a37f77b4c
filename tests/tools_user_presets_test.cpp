// eqctl's user presets, run as a program of its own against a temporary
// store and a temporary configuration folder: saved, applied in any case,
// listed beside the built-ins, deleted; refused names touch nothing; a file
// that cannot be applied is listed with why and never applied; a save that
// fails leaves the old preset whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programs.h"
#include "settings_file.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

std::string TextOf(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Every path below `folder` with its kind and, for a file, its contents.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> entries;
  if (!fs::exists(folder)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = entry.path().string();
    if (entry.is_regular_file()) line += " = " + TextOf(entry.path().string());
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class UserPresets : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previousConfig_ = previous;
    config_ = store_.Home() + "/config";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    if (previousConfig_) {
      setenv("XDG_CONFIG_HOME", previousConfig_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  ProgramResult Run(std::vector<std::string> arguments, const Launch& launch = {}) {
    arguments.insert(arguments.begin(), ToolPath("eqctl"));
    return RunProgram(arguments, "", 60, launch);
  }

  std::vector<std::uint8_t> Value() const { return ReadFile(store_.ValuePath()); }
  std::uint32_t SignalWord() const { return store_.SignalWord(); }
  void Store(const EQ_Settings& settings) {
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
    if (access(store_.EventPath().c_str(), F_OK) == 0) WriteFile(store_.EventPath(), {0, 0, 0, 0});
  }
  std::string Folder() const { return config_ + "/dizuvuzivaz/presets"; }

  TempStore store_;
  std::string config_;
  std::optional<std::string> previousConfig_;
};

EQ_Settings Levels(std::int32_t enabled, std::int32_t preamp, std::vector<std::int32_t> bands) {
  EQ_Settings settings{};
  settings.Enabled = enabled;
  settings.PreampDb = preamp;
  std::copy(bands.begin(), bands.end(), settings.BandDb);
  return settings;
}

TEST_F(UserPresets, ASavedPresetIsAppliedInAnyCaseReplacedAndDeleted) {
  const EQ_Settings night = Levels(1, -4, {6, 4, 2, 0, 0, 0, -2, -4, -5, -6});
  Store(night);
  const ProgramResult saved = Run({"preset", "--save", "Late Night"});
  ASSERT_EQ(saved.Status, 0) << saved.Err;
  const std::string file = Folder() + "/Late Night.eq";
  EXPECT_NE(saved.Out.find("saved as the preset Late Night: " + file), std::string::npos)
      << saved.Out;
  // The eqctl save format, which load reads back; the folders made private.
  eq_tools::FileSettings read;
  eq_tools::FileError error;
  ASSERT_TRUE(eq_tools::ParseSettingsFile(TextOf(file), &read, &error)) << error.Message;
  EXPECT_TRUE(read.Enabled);
  EXPECT_EQ(read.PreampDb, -4);
  EXPECT_TRUE(std::equal(read.BandDb, read.BandDb + EQ_BAND_COUNT, night.BandDb));
  for (const std::string& folder : {config_, config_ + "/dizuvuzivaz", Folder()}) {
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0) << folder;
    EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
  }

  // Applied by its name in any case: its words, the others kept.
  EQ_Settings other = Levels(0, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  other.Reserved = 0x5eed;
  other.ClampBands = 1;
  Store(other);
  ASSERT_EQ(Run({"preset", "lATE nIGHT"}).Status, 0);
  EQ_Settings expected = night;
  expected.Reserved = other.Reserved;
  expected.ClampBands = other.ClampBands;
  EXPECT_EQ(Value(), BytesOf(expected));
  EXPECT_NE(SignalWord(), 0u);

  // Saved switched off, it switches off; saved again under another case, it
  // is the same preset, replaced.
  const EQ_Settings off = Levels(0, 2, {0, 0, 0, 0, 9, 0, 0, 0, 0, 0});
  Store(off);
  ASSERT_EQ(Run({"preset", "--save", "LATE NIGHT"}).Status, 0);
  EXPECT_EQ(Tree(Folder()).size(), 1u);
  Store(night);
  ASSERT_EQ(Run({"preset", "late night"}).Status, 0);
  EXPECT_EQ(Value(), BytesOf(off));

  // Listed after the built-ins, each marked, with the folder.
  const ProgramResult listed = Run({"presets"});
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  const std::size_t rock = listed.Out.find("\nrock          built-in  preamp  -2, bands  +5  +3");
  const std::size_t mine =
      listed.Out.find("\nLate Night    user      preamp  +2, bands   0   0   0   0  +9");
  EXPECT_NE(rock, std::string::npos) << listed.Out;
  EXPECT_NE(mine, std::string::npos) << listed.Out;
  EXPECT_LT(rock, mine);
  EXPECT_NE(listed.Out.find("your own, switched off"), std::string::npos);
  EXPECT_NE(listed.Out.find("are kept in " + Folder()), std::string::npos);

  ASSERT_EQ(Run({"preset", "--delete", "late NIGHT"}).Status, 0);
  EXPECT_FALSE(fs::exists(file));
  const ProgramResult gone = Run({"preset", "Late Night"});
  EXPECT_EQ(gone.Status, 2);
  EXPECT_NE(gone.Err.find("no such preset"), std::string::npos) << gone.Err;
}

// Names that would lead out of the folder, hide a file or be a built-in's
// are refused with status 2 before anything is read or made: the store, the
// signal and every file stay as they were, and no folder appears.
TEST_F(UserPresets, RefusedNamesLeaveEverythingAsItWas) {
  Store(Levels(1, 1, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
  const std::vector<std::uint8_t> value = Value();
  const struct {
    std::string Name;
    const char* Says;
  } refusals[] = {
      {"../escape", "holds '/', which would name another folder"},
      {"sub/name", "holds '/'"},
      {"back\\slash", "holds '\\'"},
      {"..", "begins with a dot"},
      {".", "begins with a dot"},
      {".hidden", "begins with a dot"},
      {"", "cannot be empty"},
      {"tab\there", "control character"},
      {"\x1b[2Jwiped", "control character"},
      {"del\x7f", "control character"},
      {"not\xffutf8", "not UTF-8"},
      {std::string(65, 'n'), "longer than 64 characters"},
      {"rock", "a built-in preset has that name"},
      {"Bass-Boost", "a built-in preset has that name"},
  };
  for (const bool folderExists : {false, true}) {
    if (folderExists) {
      ASSERT_EQ(Run({"preset", "--save", "kept"}).Status, 0);
    }
    const std::vector<std::string> before = Tree(store_.Home());
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(refusal.Name);
      const ProgramResult result = Run({"preset", "--save", refusal.Name});
      EXPECT_EQ(result.Status, 2);
      EXPECT_NE(result.Err.find(refusal.Says), std::string::npos) << result.Err;
      EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
      EXPECT_EQ(Run({"preset", "--delete", refusal.Name}).Status, 2);
      EXPECT_EQ(Tree(store_.Home()), before);
      EXPECT_EQ(Value(), value);
      EXPECT_EQ(SignalWord(), 0u);
      if (!folderExists) {
        EXPECT_FALSE(fs::exists(config_));
      }
    }
    // Nor is such a name looked for among the user's presets.
    const ProgramResult applied = Run({"preset", "../kept"});
    EXPECT_EQ(applied.Status, 2);
    EXPECT_NE(applied.Err.find("no such preset: '../kept' holds '/'"), std::string::npos)
        << applied.Err;
    EXPECT_EQ(Value(), value);
  }
}

TEST_F(UserPresets, AFileThatCannotBeAppliedIsListedWithWhyAndNeverApplied) {
  ASSERT_EQ(Run({"preset", "flat"}).Status, 0);
  ASSERT_EQ(Run({"preset", "--save", "good"}).Status, 0);
  const std::string folder = Folder();
  WriteText(folder + "/missing-key.eq", "equalizer = on\npreamp = 2\n");
  std::string loud = TextOf(folder + "/good.eq");
  loud.replace(loud.find("preamp = +6"), 11, "preamp = +99");
  WriteText(folder + "/loud.eq", loud);
  WriteText(folder + "/huge.eq", std::string(70000, '#'));
  ASSERT_EQ(mkfifo((folder + "/pipe.eq").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder + "/folder.eq").c_str(), 0700), 0);
  WriteText(folder + "/ROCK.eq", TextOf(folder + "/good.eq"));
  WriteText(folder + "/odd\x01name.eq", TextOf(folder + "/good.eq"));
  // Not presets at all: another extension, a hidden file.
  WriteText(folder + "/notes.txt", "x");
  WriteText(folder + "/.good.eq.a1b2c3", "x");
  const struct {
    const char* Name;  // as listed
    const char* Says;
  } broken[] = {
      {"missing-key", "cannot be applied: line 3: band0 is missing"},
      {"loud", "cannot be applied: line 3: preamp: '+99' is out of range"},
      {"huge", "cannot be applied: larger than 65536 bytes"},
      {"pipe", "cannot be applied: not a regular file"},
      {"folder", "cannot be applied: not a regular file"},
      {"ROCK", "cannot be applied: a built-in preset has this name"},
      {"odd\\x01name", "cannot be applied: its name cannot be a preset's"},
  };
  const ProgramResult listed = Run({"presets"});
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  EXPECT_NE(listed.Out.find("\ngood          user      preamp  +6"), std::string::npos)
      << listed.Out;
  for (const auto& file : broken) {
    // Padded: "loud" is not "loudness".
    const std::size_t line = listed.Out.find(std::string("\n") + file.Name + " ");
    ASSERT_NE(line, std::string::npos) << file.Name;
    EXPECT_NE(listed.Out.substr(line, listed.Out.find('\n', line + 1) - line).find(file.Says),
              std::string::npos)
        << listed.Out.substr(line, 200);
  }
  EXPECT_EQ(listed.Out.find("notes"), std::string::npos);
  EXPECT_EQ(listed.Out.find(".good"), std::string::npos);

  // None is applied (the FIFO is never opened, so nothing waits on it); the
  // shadowed one means the built-in.
  Store(Levels(1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const std::vector<std::uint8_t> value = Value();
  for (const char* name : {"missing-key", "loud", "huge", "pipe", "folder"}) {
    SCOPED_TRACE(name);
    const ProgramResult result = Run({"preset", name});
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find("its file " + folder + "/" + name + ".eq cannot be applied"),
              std::string::npos)
        << result.Err;
    EXPECT_EQ(Value(), value);
    EXPECT_EQ(SignalWord(), 0u);
  }
  // Nor saved over when it is not a file: the save neither waits on the
  // FIFO, nor hands the bytes to a device, nor makes a file where a link
  // to nothing points.
  ASSERT_EQ(symlink("/dev/null", (folder + "/device.eq").c_str()), 0);
  const std::string outside = store_.Home() + "/outside.eq";
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/nowhere.eq").c_str()), 0);
  const std::vector<std::string> tree = Tree(folder);
  for (const char* name : {"pipe", "folder", "device", "nowhere"}) {
    SCOPED_TRACE(name);
    const ProgramResult result = Run({"preset", "--save", name});
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Err.find(folder + "/" + name + ".eq: "), std::string::npos) << result.Err;
    EXPECT_EQ(Tree(folder), tree);
  }
  EXPECT_FALSE(fs::exists(outside));
  ASSERT_EQ(Run({"preset", "rock"}).Status, 0);
  EXPECT_EQ(Value(), BytesOf(Levels(1, -2, {5, 3, -1, -3, -1, 2, 4, 4, 3, 3})));
  // It can be deleted, or saved over.
  EXPECT_EQ(Run({"preset", "--delete", "missing-key"}).Status, 0);
  EXPECT_FALSE(fs::exists(folder + "/missing-key.eq"));
  EXPECT_EQ(Run({"preset", "--save", "loud"}).Status, 0);
  EXPECT_EQ(Run({"preset", "loud"}).Status, 0);
}

// A preset is replaced whole or not at all: under a file-size limit, as on
// a full disk, the old one stays as it was and nothing is left beside it.
TEST_F(UserPresets, ASaveThatFailsLeavesTheOldPresetWhole) {
  Store(Levels(1, 5, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  ASSERT_EQ(Run({"preset", "--save", "kept"}).Status, 0);
  const std::string file = Folder() + "/kept.eq";
  const std::vector<std::string> before = Tree(Folder());
  Store(Levels(1, -5, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
  Launch limited;
  limited.FileSizeLimit = 100;
  const ProgramResult failed = Run({"preset", "--save", "kept"}, limited);
  EXPECT_EQ(failed.Status, 1);
  EXPECT_NE(failed.Err.find(file + ": cannot write: File too large"), std::string::npos)
      << failed.Err;
  EXPECT_EQ(Tree(Folder()), before);
  ASSERT_EQ(Run({"preset", "--save", "kept"}).Status, 0);
  EXPECT_NE(TextOf(file).find("preamp = -5"), std::string::npos);
}

// The folder lies below the configuration folder that XDG_CONFIG_HOME names
// when it is absolute, else below ~/.config.
TEST_F(UserPresets, TheFolderIsBelowXdgConfigHomeOrTheHomesConfig) {
  Store(Levels(1, 0, {}));
  const std::string home = store_.Home() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  const struct {
    std::vector<std::string> Environment;
    std::string Folder;
  } cases[] = {
      {{"XDG_CONFIG_HOME=" + store_.Home() + "/xdg", "HOME=" + home},
       store_.Home() + "/xdg/dizuvuzivaz/presets"},
      {{"XDG_CONFIG_HOME=relative/xdg", "HOME=" + home}, home + "/.config/dizuvuzivaz/presets"},
      {{"HOME=" + home}, home + "/.config/dizuvuzivaz/presets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    Launch launch;
    launch.Environment = c.Environment;
    launch.Environment->push_back("EQ_HOME=" + store_.Home());
    launch.Directory = store_.Home();  // where a relative folder would land
    ASSERT_EQ(Run({"preset", "--save", "where"}, launch).Status, 0);
    EXPECT_TRUE(fs::is_regular_file(c.Folder + "/where.eq"));
    EXPECT_NE(Run({"presets"}, launch).Out.find("are kept in " + c.Folder), std::string::npos);
    fs::remove(c.Folder + "/where.eq");
  }
  EXPECT_FALSE(fs::exists(store_.Home() + "/relative"));
}

}  // namespace
