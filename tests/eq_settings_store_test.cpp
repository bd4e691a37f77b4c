// What the file-backed store adds to the behaviour every store has: values
// that are not plain files, links, atomic replacement, the event file's
// modes and size. Against the real store in a temporary home.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "settings_store.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;

// Each test gets its own TempStore. The signal handle is global to the process, so TearDown closes
// it; otherwise the next test would poll an event file belonging to this test's store. TearDown
// runs before store_ is destroyed.
class SettingsStore : public testing::Test {
 protected:
  void TearDown() override { CloseChangeSignal(); }

  TempStore store_;
};

// The copy starts out patterned rather than zeroed, so even a partial read that is then refused
// shows up in the byte comparison.
TEST_F(SettingsStore, RefusedValuesLeaveTheCopyAsItWas) {
  const auto expectRefused = [](const char* what) {
    EQ_Settings copy = PatternedSettings();
    const EQ_Settings before = copy;
    EXPECT_FALSE(ReadSettings(copy)) << what;
    EXPECT_EQ(std::memcmp(&copy, &before, sizeof copy), 0) << what;
  };
  // The first 56 bytes form a valid record, so a reader that just stopped at the size of
  // EQ_Settings would accept this value.
  std::vector<std::uint8_t> tooLong(60, 0xEE);
  const std::vector<std::uint8_t> front = BytesOf(FlatSettings(1, 1));
  std::copy(front.begin(), front.end(), tooLong.begin());
  StoreValueFromOtherProcess(tooLong);
  expectRefused("60-byte value: measured, not read");

  ASSERT_EQ(unlink(store_.ValuePath().c_str()), 0);
  // Nothing opens the write end, so an ordinary blocking open for reading would hang the test
  // here.
  ASSERT_EQ(mkfifo(store_.ValuePath().c_str(), 0600), 0);
  expectRefused("FIFO: must fail at once, not block");

  ASSERT_EQ(unlink(store_.ValuePath().c_str()), 0);
  ASSERT_EQ(mkdir(store_.ValuePath().c_str(), 0700), 0);
  expectRefused("directory");
  ASSERT_EQ(rmdir(store_.ValuePath().c_str()), 0);

  const std::string elsewhere = store_.Home() + "/elsewhere";
  // The target holds a well-formed record, which leaves the link itself as the only ground for
  // refusal.
  WriteFile(elsewhere, BytesOf(FlatSettings(4, 4)));
  ASSERT_EQ(symlink(elsewhere.c_str(), store_.ValuePath().c_str()), 0);
  expectRefused("symbolic link to a value");
}

TEST_F(SettingsStore, KeyReachedThroughASymbolicLinkIsRefused) {
  const std::string real = store_.Home() + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  WriteFile(real + "/" EQ_SETTINGS_VALUE, BytesOf(FlatSettings(4, 4)));
  // No writer has run in this store, so the parent directories are made by hand; the link then
  // stands where the key directory would be.
  ASSERT_EQ(mkdir((store_.Home() + "/registry").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((store_.Home() + "/registry/Software").c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), store_.KeyDirectory().c_str()), 0);
  EQ_Settings copy{};
  EXPECT_FALSE(ReadSettings(copy));
  EXPECT_EQ(copy.Enabled, 0);
}

TEST_F(SettingsStore, WriterReplacesTheValueAtomicallyAndLeavesNoTemporaryFile) {
  StoreSettingsFromOtherProcess(FlatSettings(1));
  StoreSettingsFromOtherProcess(FlatSettings(2));
  EXPECT_EQ(ReadFile(store_.ValuePath()), BytesOf(FlatSettings(2)));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(store_.KeyDirectory())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{EQ_SETTINGS_VALUE});
  EXPECT_EQ(settings_writer::DeleteSettingsValue(), 0);
  EXPECT_EQ(settings_writer::DeleteSettingsValue(), ENOENT);
}

TEST_F(SettingsStore, WriterReadsTheValueBackWhateverItsLength) {
  std::vector<std::uint8_t> buffer(64, 0xEE);
  // A value the call could not produce by chance, so the 0 below shows that the length is set even
  // when the value is missing.
  std::size_t length = 99;
  EXPECT_EQ(settings_writer::ReadSettingsValue(buffer.data(), buffer.size(), &length), ENOENT);
  EXPECT_EQ(length, 0u);

  // Unlike ReadSettings, which refuses 60 bytes, the writer's read is limited only by the room it
  // is given.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{8}, std::size_t{56}, std::size_t{60}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> stored(size);
    // Multiplying by 7 keeps all bytes of a value distinct modulo 256, so a shifted or repeated
    // byte cannot go unnoticed.
    for (std::size_t i = 0; i < size; ++i) stored[i] = static_cast<std::uint8_t>(i * 7 + 1);
    StoreValueFromOtherProcess(stored);
    ASSERT_EQ(settings_writer::ReadSettingsValue(buffer.data(), buffer.size(), &length), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(length)),
              stored);
  }

  // Too long for the room: its length is told and nothing is read.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // Relies on the loop ending with 60 bytes stored. The buffer really has 64, so a read past the
  // stated 56 would show in the fill instead of corrupting memory.
  EXPECT_EQ(settings_writer::ReadSettingsValue(buffer.data(), 56, &length), EMSGSIZE);
  EXPECT_EQ(length, 60u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xEE));

  ASSERT_EQ(unlink(store_.ValuePath().c_str()), 0);
  ASSERT_EQ(mkfifo(store_.ValuePath().c_str(), 0600), 0);
  EXPECT_EQ(settings_writer::ReadSettingsValue(buffer.data(), buffer.size(), &length), EINVAL);

  ASSERT_EQ(unlink(store_.ValuePath().c_str()), 0);
  const std::string elsewhere = store_.Home() + "/elsewhere";
  WriteFile(elsewhere, BytesOf(FlatSettings(4, 4)));
  ASSERT_EQ(symlink(elsewhere.c_str(), store_.ValuePath().c_str()), 0);
  // Only failure is required here, not a particular error code.
  EXPECT_NE(settings_writer::ReadSettingsValue(buffer.data(), buffer.size(), &length), 0);
}

TEST_F(SettingsStore, SignalCreatedByTheEngineStartsNotSignalled) {
  ASSERT_TRUE(OpenChangeSignal());
  EXPECT_EQ(PollSettingsChanged(), 0);
  struct stat info {};
  ASSERT_EQ(stat(store_.EventPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 4);
  ASSERT_EQ(stat((store_.Home() + "/events").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SettingsStore, ShortEventFileIsExtendedWithZeroBytes) {
  ASSERT_EQ(mkdir((store_.Home() + "/events").c_str(), 0700), 0);
  WriteFile(store_.EventPath(), {});
  // No explicit open comes first: the poll opens the signal itself, and the bytes it adds must not
  // count as a raise.
  EXPECT_EQ(PollSettingsChanged(), 0);
  EXPECT_EQ(ReadFile(store_.EventPath()), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

}  // namespace
