// Where the file-backed store lives: the variables it follows, the password
// database when HOME is unset, and a relative home refused. Nothing here
// writes outside a temporary folder: the user's own store is only named.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "equalizer.h"
#include "settings_fixtures.h"
#include "settings_writer.h"
#include "store_files.h"
#include "temp_store.h"

namespace {

using namespace test_support;

// Sets the variables that place the store, and puts back what they were.
class StoreVariables {
 public:
  StoreVariables() {
    for (Saved& saved : saved_) {
      if (const char* value = std::getenv(saved.Name)) saved.Value = value;
    }
  }
  ~StoreVariables() {
    for (const Saved& saved : saved_) Set(saved.Name, saved.Value);
  }

  // nullopt unsets the variable.
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  struct Saved {
    const char* Name;
    std::optional<std::string> Value;
  };
  Saved saved_[3] = {{"EQ_HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"HOME", {}}};
};

// The home of this process's user in the password database, if it has one.
std::optional<std::string> PasswordDatabaseHome() {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return {};
  return std::string(entry->pw_dir);
}

TEST(StoreHome, FollowsEqHomeThenXdgThenHomeThenThePasswordDatabase) {
  const StoreVariables restore;
  const std::optional<std::string> unset;
  const std::optional<std::string> fromPasswd = PasswordDatabaseHome();
  const struct {
    std::optional<std::string> EqHome, XdgConfigHome, Home;
    std::optional<std::string> Expected;  // nullopt: refused with `error`
    int Error;
  } cases[] = {
      {"/srv/eq", "/x", "/h", "/srv/eq", 0},
      {"", "/x", "/h", "/x/equalizer", 0},
      {unset, "relative/config", "/h", "/h/.config/equalizer", 0},
      {unset, "", "/h", "/h/.config/equalizer", 0},
      // Taken against the current folder, it would be another store in each.
      {"store", "/x", "/h", unset, EINVAL},
      {"./store", unset, unset, unset, EINVAL},
      {unset, unset, "home", unset, EINVAL},
      // Started without HOME, as a service or from env -i is.
      {unset, unset, unset, fromPasswd ? *fromPasswd + "/.config/equalizer" : unset,
       fromPasswd ? 0 : ENOENT},
      {"", "relative", "", fromPasswd ? *fromPasswd + "/.config/equalizer" : unset,
       fromPasswd ? 0 : ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "EQ_HOME=" << c.EqHome.value_or("(unset)")
                                    << " XDG_CONFIG_HOME=" << c.XdgConfigHome.value_or("(unset)")
                                    << " HOME=" << c.Home.value_or("(unset)"));
    StoreVariables::Set("EQ_HOME", c.EqHome);
    StoreVariables::Set("XDG_CONFIG_HOME", c.XdgConfigHome);
    StoreVariables::Set("HOME", c.Home);
    char home[PATH_MAX] = "untouched";
    errno = 0;
    const bool found = posix_store::ResolveHome(home);
    if (c.Expected) {
      EXPECT_TRUE(found) << std::strerror(errno);
      EXPECT_EQ(std::string(home), *c.Expected);
    } else {
      EXPECT_FALSE(found) << home;
      EXPECT_EQ(errno, c.Error);
    }
    // The writer names the same place in its messages, or refuses alike.
    char path[PATH_MAX + 64];
    const int error =
        settings_writer::StorePath(settings_writer::StorePart::kValue, path, sizeof path);
    EXPECT_EQ(error, c.Expected ? 0 : c.Error);
    if (c.Expected) {
      EXPECT_EQ(std::string(path), *c.Expected + "/registry/Software/Equalizer/EQSettings");
    }
  }
}

// The home is built in a buffer of PATH_MAX bytes: a path that fills it but
// for the terminator is taken, one byte more is refused.
TEST(StoreHome, AHomeThatJustFitsIsTakenAndOneByteMoreIsRefused) {
  const StoreVariables restore;
  const std::string suffix = "/equalizer";
  const struct {
    const char* Variable;
    std::size_t Length;  // of the variable's value
    bool Fits;
  } cases[] = {
      {"EQ_HOME", PATH_MAX - 1, true},
      {"EQ_HOME", PATH_MAX, false},
      {"XDG_CONFIG_HOME", PATH_MAX - 1 - suffix.size(), true},
      {"XDG_CONFIG_HOME", PATH_MAX - suffix.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Variable) + " of " + std::to_string(c.Length) + " bytes");
    StoreVariables::Set("EQ_HOME", std::nullopt);
    std::string value(c.Length, 'a');
    value[0] = '/';
    StoreVariables::Set(c.Variable, value);
    char home[PATH_MAX];
    errno = 0;
    const bool found = posix_store::ResolveHome(home);
    EXPECT_EQ(found, c.Fits);
    if (c.Fits) {
      std::string expected = value;
      if (c.Variable != std::string("EQ_HOME")) expected.append(suffix);
      EXPECT_EQ(std::string(home), expected);
    } else {
      EXPECT_EQ(errno, ENAMETOOLONG);
    }
  }
}

TEST(StoreHome, ARelativeEqHomeIsAnUnusableStoreToTheEngine) {
  TempStore scratch;  // an absolute home, only to build the folders below
  const std::string folder = scratch.Home() + "/work";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A whole store where the relative name would find it from `folder`.
  const std::string relativeStore = folder + "/store";
  setenv("EQ_HOME", relativeStore.c_str(), 1);
  const EQ_Settings settings = FlatSettings(2);
  ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  ASSERT_EQ(settings_writer::RaiseChangeSignal(), 0);
  std::filesystem::remove_all(relativeStore + "/events");

  const std::filesystem::path previous = std::filesystem::current_path();
  ASSERT_EQ(chdir(folder.c_str()), 0);
  setenv("EQ_HOME", "store", 1);
  EQ_StreamParams stream{};
  std::int16_t samples[4] = {1000, -1000, 1000, -1000};
  const std::int32_t opened = EQ_Init(&stream);
  stream.InBuffer = samples;
  stream.InLength = sizeof samples;
  stream.OutBuffer = samples;
  stream.Channels = 1;
  stream.RateIndex = 1;
  const std::int32_t processed = EQ_Process(&stream);
  EQ_UnInit(&stream);
  std::filesystem::current_path(previous);

  EXPECT_EQ(opened, EQ_ERR_INVALID);
  EXPECT_EQ(processed, EQ_ERR_CHANGE_SIGNAL);
  // Neither the store beside it was used nor anything made in the folder.
  EXPECT_FALSE(std::filesystem::exists(relativeStore + "/events"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(samples[0], 1000);
}

}  // namespace
