// The POSIX store layer's own contract, below the engine, which never asks
// for these: names that would leave their folder or hold a control character
// are refused, a value query too small for the value reports the length it
// needs, and the event table serves all its slots and refuses one more.
// Each refused name is set up so that, taken, it would open something.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"
#include "settings_writer.h"
#include "store_files.h"
#include "temp_store.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

class StoreLayer : public testing::Test {
 protected:
  void SetUp() override {
    const EQ_Settings settings = FlatSettings(3);
    ASSERT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  }

  std::string Registry() const { return store_.Home() + "/registry"; }

  // Opens the key, for a test that needs one; -1 when it cannot.
  platform::KeyHandle OpenKey(const char16_t* path) {
    platform::KeyHandle key = -1;
    const std::int32_t result =
        platform::OpenCurrentUserKey(path, 0, platform::kKeyAllAccess, &key);
    return result == platform::kSuccess ? key : -1;
  }

  TempStore store_;
};

TEST_F(StoreLayer, KeyPathComponentsThatLeaveTheirFolderOrHoldControlsAreRefused) {
  // Folders that each refused component would otherwise reach.
  for (const char* folder :
       {"Software/Equal\x01izer", "Software/Equalizer\x7F", "Software/Equalizer\x1F",
        "Software/Equalizer\xE9", "Software/Equalizer/a"}) {
    ASSERT_TRUE(fs::create_directories(Registry() + "/" + folder)) << folder;
  }
  const struct {
    const char* what;
    const char16_t* path;
  } refused[] = {
      {"..", u"Software\\Equalizer\\.."},
      {".. in the middle", u"Software\\..\\Software\\Equalizer"},
      {".", u"Software\\.\\Equalizer"},
      {"empty", u"Software\\\\Equalizer"},
      {"a slash", u"Software/Equalizer"},
      {"a slash at the end", u"Software\\Equalizer/a"},
      {"a control character", u"Software\\Equal\x01izer"},
      {"unit separator", u"Software\\Equalizer\x1F"},
      {"DEL", u"Software\\Equalizer\x7F"},
      {"beyond ASCII", u"Software\\Equalizer\u00E9"},
  };
  ASSERT_GE(OpenKey(u"Software\\Equalizer"), 0) << "the store is in place";
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    platform::KeyHandle key = -1;
    EXPECT_EQ(platform::OpenCurrentUserKey(c.path, 0, platform::kKeyAllAccess, &key), EINVAL);
    EXPECT_EQ(key, -1) << "no handle is given back";
  }
}

TEST_F(StoreLayer, ValueAndEventNamesThatLeaveTheirFolderOrHoldControlsAreRefused) {
  const std::string key = store_.KeyDirectory();
  for (const char* name : {"EQ\x7FSettings", "EQ\nSettings", "EQ\x01Settings"}) {
    WriteFile(key + "/" + name, BytesOf(FlatSettings(1)));
  }
  const platform::KeyHandle handle = OpenKey(u"Software\\Equalizer");
  ASSERT_GE(handle, 0);
  const struct {
    const char* what;
    const char16_t* name;
  } refused[] = {
      {"a slash", u"../Equalizer/EQSettings"},
      {"DEL", u"EQ\x7FSettings"},
      {"a line feed", u"EQ\nSettings"},
      {"a control character", u"EQ\x01Settings"},
      {"empty", u""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string("value name with ") + c.what);
    EQ_Settings copy = PatternedSettings();
    std::uint32_t length = sizeof copy;
    EXPECT_EQ(platform::QueryValue(handle, c.name, nullptr, nullptr, &copy, &length), EINVAL);
    EXPECT_EQ(BytesOf(copy), BytesOf(PatternedSettings()));
  }
  EQ_Settings copy{};
  std::uint32_t length = sizeof copy;
  EXPECT_EQ(platform::QueryValue(handle, u"EQSettings", nullptr, nullptr, &copy, &length),
            platform::kSuccess);
  EXPECT_EQ(BytesOf(copy), BytesOf(FlatSettings(3)));
  platform::CloseKey(handle);

  // Events: a refused name creates nothing, where the name would have led.
  const std::string events = store_.Home() + "/events";
  ASSERT_TRUE(fs::create_directories(events + "/a"));
  for (const auto& c : {std::pair{"a slash", u"a/b"}, std::pair{"DEL", u"EQ\x7F"},
                        std::pair{"a control character", u"EQ\x1B"}, std::pair{"..", u".."},
                        std::pair{".", u"."}, std::pair{"empty", u""}}) {
    SCOPED_TRACE(std::string("event name with ") + c.first);
    errno = 0;
    EXPECT_EQ(platform::CreateAutoResetEvent(c.second), platform::kNoEvent);
    EXPECT_EQ(errno, EINVAL) << "refused for its name, not for what it names";
  }
  std::vector<std::string> made;
  for (const auto& entry : fs::recursive_directory_iterator(events)) {
    made.push_back(entry.path().lexically_relative(events).string());
  }
  EXPECT_EQ(made, std::vector<std::string>{"a"});
}

TEST_F(StoreLayer, AQueryTooSmallForTheValueReportsTheLengthItNeeds) {
  const platform::KeyHandle key = OpenKey(u"Software\\Equalizer");
  ASSERT_GE(key, 0);
  constexpr std::uint32_t kValueLength = sizeof(EQ_Settings);
  constexpr unsigned char kUntouched = 0xA5;
  for (const std::uint32_t room : {0u, 1u, kValueLength - 1, kValueLength, kValueLength + 8}) {
    SCOPED_TRACE("room " + std::to_string(room));
    std::vector<unsigned char> buffer(kValueLength + 16, kUntouched);
    std::uint32_t length = room;
    const std::int32_t result =
        platform::QueryValue(key, u"EQSettings", nullptr, nullptr, buffer.data(), &length);
    EXPECT_EQ(length, kValueLength);
    if (room < kValueLength) {
      EXPECT_NE(result, platform::kSuccess);
      EXPECT_EQ(buffer, std::vector<unsigned char>(buffer.size(), kUntouched)) << "nothing read";
    } else {
      EXPECT_EQ(result, platform::kSuccess);
      EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + kValueLength),
                BytesOf(FlatSettings(3)));
      for (std::size_t at = kValueLength; at < buffer.size(); ++at) {
        EXPECT_EQ(buffer[at], kUntouched) << "byte " << at;
      }
    }
  }
  // No buffer at all: the length alone, as a caller asks before it has room.
  std::uint32_t length = 0;
  EXPECT_NE(platform::QueryValue(key, u"EQSettings", nullptr, nullptr, nullptr, &length),
            platform::kSuccess);
  EXPECT_EQ(length, kValueLength);
  platform::CloseKey(key);
}

TEST_F(StoreLayer, EveryEventSlotServesItsOwnFileAndOneMoreIsRefused) {
  const std::string events = store_.Home() + "/events/";
  std::vector<std::u16string> names;
  std::vector<platform::EventHandle> handles;
  for (int slot = 0; slot < posix_store::kMaxOpenEvents; ++slot) {
    names.push_back(u"Event" + std::u16string(1, static_cast<char16_t>(u'0' + slot)));
    handles.push_back(platform::CreateAutoResetEvent(names.back().c_str()));
    ASSERT_NE(handles.back(), platform::kNoEvent) << "slot " << slot;
  }
  // Each handle tests its own file, the last slot's included.
  for (int raised = 0; raised < posix_store::kMaxOpenEvents; ++raised) {
    SCOPED_TRACE("raised " + std::to_string(raised));
    WriteFile(events + "Event" + std::to_string(raised), {1, 0, 0, 0});
    for (int slot = 0; slot < posix_store::kMaxOpenEvents; ++slot) {
      EXPECT_EQ(platform::WaitForEvent(handles[static_cast<std::size_t>(slot)], 0),
                slot == raised ? platform::kWaitSignalled : platform::kWaitTimedOut)
          << "slot " << slot;
    }
  }

  errno = 0;
  EXPECT_EQ(platform::CreateAutoResetEvent(u"OneMore"), platform::kNoEvent);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_FALSE(fs::exists(events + "OneMore"));
  for (const platform::EventHandle notHeld :
       {platform::kNoEvent, platform::EventHandle{-1},
        platform::EventHandle{posix_store::kMaxOpenEvents + 1}}) {
    EXPECT_EQ(platform::WaitForEvent(notHeld, 0), platform::kWaitFailed) << notHeld;
    platform::CloseEvent(notHeld);  // does nothing
  }

  // A closed slot is free again, and its old handle no longer works.
  const platform::EventHandle last = handles.back();
  platform::CloseEvent(last);
  EXPECT_EQ(platform::WaitForEvent(last, 0), platform::kWaitFailed);
  const platform::EventHandle reused = platform::CreateAutoResetEvent(u"OneMore");
  EXPECT_NE(reused, platform::kNoEvent);
  WriteFile(events + "OneMore", {1, 0, 0, 0});
  EXPECT_EQ(platform::WaitForEvent(reused, 0), platform::kWaitSignalled);
  handles.back() = reused;
  for (const platform::EventHandle handle : handles) platform::CloseEvent(handle);
}

}  // namespace
