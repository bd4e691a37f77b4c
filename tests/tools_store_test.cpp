// The tools against stores that are misplaced, missing, broken, or changed
// by several programs at once: the real eqctl and eqhost, run as processes
// of their own, with temporary stores. No test writes into a user's store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "programs.h"
#include "settings_writer.h"
#include "temp_store.h"

extern char** environ;

namespace {

using namespace test_support;
namespace fs = std::filesystem;

// This test's own environment without the variables that place the store,
// and with `variables` ("NAME=value") added.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("EQ_HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
        text.rfind("HOME=", 0) != 0) {
      environment.push_back(text);
    }
  }
  environment.insert(environment.end(), variables.begin(), variables.end());
  return environment;
}

EQ_Settings StoredSettings(const TempStore& store) {
  const std::vector<std::uint8_t> bytes = ReadFile(store.ValuePath());
  EQ_Settings settings{};
  EXPECT_EQ(bytes.size(), sizeof settings);
  std::memcpy(&settings, bytes.data(), std::min(bytes.size(), sizeof settings));
  return settings;
}

std::size_t EntriesIn(const std::string& folder) {
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  return entries;
}

TEST(ToolsStore, ARelativeStoreHomeIsRefusedAndNothingIsMade) {
  const TempStore scratch;
  const std::string folder = scratch.Home() + "/work";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    std::vector<std::string> Arguments;
    const char* Variable;  // as the message names it
    std::vector<std::string> Variables;
  } cases[] = {
      {{"eqctl", "show"}, "EQ_HOME=store", {"EQ_HOME=store", "HOME=/nowhere"}},
      {{"eqctl", "set", "--on"}, "EQ_HOME=./store", {"EQ_HOME=./store"}},
      {{"eqctl", "preset", "rock"}, "EQ_HOME=store", {"EQ_HOME=store"}},
      {{"eqctl", "signal"}, "EQ_HOME=store", {"EQ_HOME=store"}},
      {{"eqctl", "delete"}, "EQ_HOME=store", {"EQ_HOME=store"}},
      {{"eqctl", "show"}, "HOME=home", {"HOME=home"}},
      {{"eqctl", "set", "--on"}, "HOME=home", {"XDG_CONFIG_HOME=config", "HOME=home"}},
      {{"eqhost", "in.wav", "out.wav"}, "EQ_HOME=store", {"EQ_HOME=store"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.Arguments;
    arguments[0] = ToolPath(arguments[0].c_str());
    const ProgramResult result =
        RunProgram(arguments, "", 60, {EnvironmentWith(c.Variables), folder, {}});
    SCOPED_TRACE(c.Arguments[1] + ": " + result.Err);
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find(c.Variable), std::string::npos);
    EXPECT_NE(result.Err.find("absolute"), std::string::npos);
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1);
    EXPECT_EQ(EntriesIn(folder), 0u);
  }
}

// Runs a copy of eqctl as another user, for stores that only the password
// database places. Root only; the copy lies where that user can run it.
class OtherUser : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run eqctl as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    char pattern[] = "/tmp/eq-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    eqctl_ = folder_ + "/eqctl";
    fs::copy_file(ToolPath("eqctl"), eqctl_);
    ASSERT_EQ(chmod(eqctl_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // eqctl with `arguments` as `uid`, from the copy's folder, with neither
  // EQ_HOME nor XDG_CONFIG_HOME nor HOME set.
  ProgramResult RunAs(uid_t uid, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/bin/setpriv",
                                        "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid),
                                        "--clear-groups",
                                        "--",
                                        eqctl_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command, "", 60, {EnvironmentWith({}), folder_, {}});
  }

  std::string folder_, eqctl_;
};

TEST_F(OtherUser, WithoutHomeTheStoreIsBelowThePasswordDatabaseHome) {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string home = entry->pw_dir;
  // Only a home that does not exist: then there is no store to touch.
  if (home.empty() || home[0] != '/' || fs::exists(home)) {
    GTEST_SKIP() << "nobody's home " << home << " exists";
  }
  const std::string store = home + "/.config/equalizer";
  ProgramResult result = RunAs(entry->pw_uid, {"show"});
  EXPECT_EQ(result.Status, 1);
  EXPECT_NE(result.Err.find("no settings value is stored at " + store +
                            "/registry/Software/Equalizer/EQSettings"),
            std::string::npos)
      << result.Err;
  // Making the store fails, and the message says where.
  result = RunAs(entry->pw_uid, {"set", "--on"});
  EXPECT_EQ(result.Status, 1);
  EXPECT_NE(result.Err.find(store + "/"), std::string::npos) << result.Err;
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(OtherUser, WithoutHomeOrAPasswordEntryThereIsNoStore) {
  uid_t uid = 61000;
  while (getpwuid(uid) != nullptr) ++uid;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"show"}, {"set", "--band", "0=3"}, {"signal"}, {"delete"}}) {
    const ProgramResult result = RunAs(uid, arguments);
    SCOPED_TRACE(arguments[0] + ": " + result.Err);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Err, "eqctl: no store location: set EQ_HOME or HOME\n");
  }
  EXPECT_EQ(EntriesIn(folder_), 1u);  // the copy of eqctl only
}

TEST(ToolsStore, MessagesNameTheStorePathAndTheRealCause) {
  using Arrange = std::function<void(const TempStore&)>;
  const auto makeKey = [](const TempStore& store) { fs::create_directories(store.KeyDirectory()); };
  const Arrange valueFifo = [&](const TempStore& store) {
    makeKey(store);
    ASSERT_EQ(mkfifo(store.ValuePath().c_str(), 0600), 0);
  };
  const Arrange valueDanglingLink = [&](const TempStore& store) {
    makeKey(store);
    ASSERT_EQ(symlink("/nowhere/EQSettings", store.ValuePath().c_str()), 0);
  };
  const Arrange valueLinkToAFile = [&](const TempStore& store) {
    makeKey(store);
    WriteFile(store.Home() + "/elsewhere", BytesOf(FlatSettings()));
    ASSERT_EQ(symlink((store.Home() + "/elsewhere").c_str(), store.ValuePath().c_str()), 0);
  };
  const Arrange valueFolder = [&](const TempStore& store) {
    fs::create_directories(store.ValuePath());
  };
  const Arrange softwareFile = [](const TempStore& store) {
    fs::create_directories(store.Home() + "/registry");
    WriteFile(store.Home() + "/registry/Software", {'x'});
  };
  const Arrange registryLink = [](const TempStore& store) {
    fs::create_directories(store.Home() + "/elsewhere/Software/Equalizer");
    ASSERT_EQ(symlink("elsewhere", (store.Home() + "/registry").c_str()), 0);
  };
  const Arrange eventsFile = [](const TempStore& store) {
    WriteFile(store.Home() + "/events", {'x'});
  };
  const Arrange lockFifo = [&](const TempStore& store) {
    makeKey(store);
    ASSERT_EQ(mkfifo((store.KeyDirectory() + "/.EQSettings.lock").c_str(), 0600), 0);
  };
  const Arrange homeFile = [](const TempStore& store) {
    fs::remove_all(store.Home());
    WriteFile(store.Home(), {'x'});
  };

  const std::string key = "/registry/Software/Equalizer";
  const std::string value = key + "/EQSettings";
  const struct {
    const char* Broken;
    Arrange Make;
    std::vector<std::string> Arguments;
    int Status;
    std::string Message;  // after the home's path; "" when nothing is said
  } cases[] = {
      {"value FIFO", valueFifo, {"show"}, 1, value + " is not a regular file"},
      {"value FIFO", valueFifo, {"set", "--on"}, 1, value + " is not a regular file"},
      {"value FIFO", valueFifo, {"delete"}, 0, ""},  // removed like any value
      {"dangling link", valueDanglingLink, {"show"}, 1, value + " is a symbolic link"},
      {"dangling link", valueDanglingLink, {"set", "--on"}, 1, value + " is a symbolic link"},
      {"link to a file", valueLinkToAFile, {"show"}, 1, value + " is a symbolic link"},
      {"value folder", valueFolder, {"show"}, 1, value + " is not a regular file"},
      {"value folder", valueFolder, {"delete"}, 1, value + " is not a regular file"},
      {"Software a file", softwareFile, {"show"}, 1, "/registry/Software is not a folder"},
      {"Software a file", softwareFile, {"set", "--on"}, 1, "/registry/Software is not a folder"},
      {"Software a file", softwareFile, {"delete"}, 1, "/registry/Software is not a folder"},
      {"Software a file", softwareFile, {"signal"}, 0, ""},
      {"registry a link", registryLink, {"show"}, 1, "/registry is a symbolic link"},
      {"events a file", eventsFile, {"signal"}, 1, "/events is not a folder"},
      {"events a file", eventsFile, {"set", "--on"}, 1, "/events is not a folder"},
      {"lock FIFO", lockFifo, {"set", "--on"}, 1, key + "/.EQSettings.lock is not a regular file"},
      {"home a file", homeFile, {"show"}, 1, " is not a folder"},
  };
  for (const auto& c : cases) {
    const TempStore store;
    c.Make(store);
    std::vector<std::string> arguments = c.Arguments;
    arguments.insert(arguments.begin(), ToolPath("eqctl"));
    const ProgramResult result = RunProgram(arguments);
    SCOPED_TRACE(std::string(c.Broken) + ", " + c.Arguments[0] + ": " + result.Err);
    EXPECT_EQ(result.Status, c.Status);
    if (c.Message.empty()) {
      EXPECT_EQ(result.Err, "");
    } else {
      EXPECT_NE(result.Err.find(": " + store.Home() + c.Message + "\n"), std::string::npos);
      EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1);
    }
    // The message names the cause, never only the error number's text.
    EXPECT_EQ(result.Err.find("Invalid argument"), std::string::npos);
    EXPECT_EQ(result.Err.find("Not a directory"), std::string::npos);
  }
}

TEST(ToolsStore, ChangesMadeAtTheSameTimeAllLand) {
  const TempStore store;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const EQ_Settings flat = FlatSettings();
    ASSERT_EQ(settings_writer::WriteSettingsValue(&flat, sizeof flat), 0);
    std::vector<std::unique_ptr<RunningProgram>> changes;
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      changes.push_back(std::make_unique<RunningProgram>(std::vector<std::string>{
          ToolPath("eqctl"), "set", "--band", std::to_string(band) + "=5"}));
    }
    for (const auto& change : changes) EXPECT_EQ(change->Wait(), 0) << change->ErrorText();
    const EQ_Settings stored = StoredSettings(store);
    for (int band = 0; band < EQ_BAND_COUNT; ++band) EXPECT_EQ(stored.BandDb[band], 5) << band;
  }
  // The lock file eqctl made is private to the user, like the value.
  struct stat info {};
  ASSERT_EQ(stat((store.KeyDirectory() + "/.EQSettings.lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ToolsStore, ASettingsProgramHoldingTheLockMakesEqctlWait) {
  const TempStore store;
  // As the README tells another settings program to: create the lock file
  // in the settings key's folder and hold an exclusive flock on it.
  fs::create_directories(store.KeyDirectory());
  const std::string lockPath = store.KeyDirectory() + "/.EQSettings.lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  RunningProgram change({ToolPath("eqctl"), "preset", "rock"});
  usleep(300 * 1000);
  EXPECT_FALSE(fs::exists(store.ValuePath())) << "eqctl changed the value under the lock";
  close(lock);
  EXPECT_EQ(change.Wait(), 0) << change.ErrorText();
  EXPECT_EQ(StoredSettings(store).Enabled, 1);
}

}  // namespace
