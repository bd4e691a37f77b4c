// The engine against a file store broken in each way that a person or
// another program can break it: the real store in a temporary home, the
// settings program's writes and raises from another process. Whatever the
// fault, no block is filtered while it lasts, nothing is created through a
// link, and once it is mended the next write and raise take effect.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine_state.h"
#include "equalizer.h"
#include "scoped_arithmetic.h"
#include "settings_store.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr std::int16_t kUntouched = 0x5A5A;
constexpr std::int32_t kUntouchedLength = 0x0BAD;
// A sample of 1000 with every band at 0 dB and the preamp at +4 dB.
constexpr std::int16_t kThroughPreamp4 = 792;

// The figures are the device arithmetic's, which the suite selects whatever
// the build's flavour.
class StoreFaults : public testing::Test {
 protected:
  void TearDown() override { EQ_UnInit(&stream_); }

  // One mono block of two samples of 1000.
  std::int32_t Process() {
    output_[0] = output_[1] = kUntouched;
    stream_ = {input_, sizeof input_, 0, output_, kUntouchedLength, 0, 1, 1};
    return EQ_Process(&stream_);
  }
  bool Untouched() const {
    return output_[0] == kUntouched && output_[1] == kUntouched &&
           stream_.OutLength == kUntouchedLength;
  }
  bool FilteredWithPreamp4() const {
    return output_[0] == kThroughPreamp4 && output_[1] == kThroughPreamp4 && stream_.OutLength == 4;
  }

  TempStore store_;
  const test_support::ScopedEngineArithmetic deviceArithmetic_{EQ_ARITHMETIC_DEVICE};
  EQ_StreamParams stream_{};
  std::int16_t input_[2] = {1000, 1000};
  std::int16_t output_[2] = {};
};

// The settings program's raise: `word` written at offset 0 of the event
// file, in place, from another process.
void RaiseWithWord(const std::string& eventPath, std::uint32_t word) {
  const int status = RunInOtherProcess([&] {
    const int fd = open(eventPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    const bool written = pwrite(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
    close(fd);
    return written ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
}

constexpr std::int32_t kNoRaise = 1;  // the settings program cannot raise through this fault

TEST_F(StoreFaults, NoBlockIsFilteredWhileTheStoreIsBrokenAndTheNextWriteMendsIt) {
  using Step = void (*)(const TempStore&);
  const struct {
    const char* what;
    Step arrange;              // with the value (preamp +2 dB) stored first
    std::int32_t opened;       // EQ_Init
    std::int32_t whileBroken;  // each of three blocks
    std::int32_t afterRaise;   // a block after the settings program raises, or kNoRaise
    Step mend;                 // nullptr: the settings program's next write mends it
    std::int32_t afterMend;    // the first block after that, before any raise
    const char* neverMade;     // a link's target, relative to the home, that must not appear
  } faults[] = {
      {"events folder a file", [](const TempStore& s) { WriteFile(s.Home() + "/events", {'x'}); },
       EQ_ERR_INVALID, EQ_ERR_CHANGE_SIGNAL, kNoRaise,
       [](const TempStore& s) { ASSERT_EQ(unlink((s.Home() + "/events").c_str()), 0); },
       // The open failed before the value was read: the cleared copy is off.
       EQ_DISABLED, nullptr},
      {"events folder a link to a folder",
       [](const TempStore& s) {
         ASSERT_EQ(mkdir((s.Home() + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink("elsewhere", (s.Home() + "/events").c_str()), 0);
       },
       EQ_ERR_INVALID, EQ_ERR_CHANGE_SIGNAL, kNoRaise,
       [](const TempStore& s) { ASSERT_EQ(unlink((s.Home() + "/events").c_str()), 0); },
       EQ_DISABLED, "elsewhere/" EQ_CHANGE_SIGNAL_NAME},
      {"event file a folder", [](const TempStore& s) { fs::create_directories(s.EventPath()); },
       EQ_ERR_INVALID, EQ_ERR_CHANGE_SIGNAL, kNoRaise,
       [](const TempStore& s) { ASSERT_EQ(rmdir(s.EventPath().c_str()), 0); }, EQ_DISABLED,
       nullptr},
      {"event file a FIFO",
       [](const TempStore& s) {
         ASSERT_EQ(mkdir((s.Home() + "/events").c_str(), 0700), 0);
         ASSERT_EQ(mkfifo(s.EventPath().c_str(), 0600), 0);
       },
       EQ_ERR_INVALID, EQ_ERR_CHANGE_SIGNAL, kNoRaise,
       [](const TempStore& s) { ASSERT_EQ(unlink(s.EventPath().c_str()), 0); }, EQ_DISABLED,
       nullptr},
      {"event file a dangling link",
       [](const TempStore& s) {
         ASSERT_EQ(mkdir((s.Home() + "/events").c_str(), 0700), 0);
         ASSERT_EQ(symlink("../nowhere", s.EventPath().c_str()), 0);
       },
       EQ_ERR_INVALID, EQ_ERR_CHANGE_SIGNAL, kNoRaise,
       [](const TempStore& s) { ASSERT_EQ(unlink(s.EventPath().c_str()), 0); }, EQ_DISABLED,
       "nowhere"},
      {"store home a file",
       [](const TempStore& s) {
         fs::remove_all(s.Home());
         WriteFile(s.Home(), {'x'});
       },
       EQ_ERR_INVALID, EQ_ERR_CHANGE_SIGNAL, kNoRaise,
       [](const TempStore& s) { ASSERT_EQ(unlink(s.Home().c_str()), 0); }, EQ_DISABLED, nullptr},
      // Made by the engine's open, never reported as a signal it cannot open.
      {"store home missing", [](const TempStore& s) { fs::remove_all(s.Home()); }, EQ_ERR_INVALID,
       EQ_DISABLED, EQ_ERR_SETTINGS_READ, nullptr, EQ_DISABLED, nullptr},
      {"settings key a file",
       [](const TempStore& s) {
         fs::remove_all(s.KeyDirectory());
         WriteFile(s.KeyDirectory(), {'x'});
       },
       EQ_ERR_INVALID, EQ_DISABLED, EQ_ERR_SETTINGS_READ,
       [](const TempStore& s) { ASSERT_EQ(unlink(s.KeyDirectory().c_str()), 0); }, EQ_DISABLED,
       nullptr},
      {"value a dangling link",
       [](const TempStore& s) {
         ASSERT_EQ(unlink(s.ValuePath().c_str()), 0);
         ASSERT_EQ(symlink("../../../nowhere", s.ValuePath().c_str()), 0);
       },
       EQ_ERR_INVALID, EQ_DISABLED, EQ_ERR_SETTINGS_READ, nullptr, EQ_DISABLED, "nowhere"},
      {"value a FIFO",
       [](const TempStore& s) {
         ASSERT_EQ(unlink(s.ValuePath().c_str()), 0);
         ASSERT_EQ(mkfifo(s.ValuePath().c_str(), 0600), 0);
       },
       EQ_ERR_INVALID, EQ_DISABLED, EQ_ERR_SETTINGS_READ, nullptr, EQ_DISABLED, nullptr},
      {"value a folder",
       [](const TempStore& s) {
         ASSERT_EQ(unlink(s.ValuePath().c_str()), 0);
         ASSERT_EQ(mkdir(s.ValuePath().c_str(), 0700), 0);
       },
       EQ_ERR_INVALID, EQ_DISABLED, EQ_ERR_SETTINGS_READ,
       [](const TempStore& s) { ASSERT_EQ(rmdir(s.ValuePath().c_str()), 0); }, EQ_DISABLED,
       nullptr},
      {"value of 57 bytes",
       [](const TempStore&) { StoreValueFromOtherProcess(std::vector<std::uint8_t>(57, 1)); },
       EQ_ERR_INVALID, EQ_DISABLED, EQ_ERR_SETTINGS_READ, nullptr, EQ_DISABLED, nullptr},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    const TempStore store;
    StoreSettingsFromOtherProcess(FlatSettings(2));
    fault.arrange(store);
    EXPECT_EQ(EQ_Init(&stream_), fault.opened);
    for (int block = 0; block < 3; ++block) {
      EXPECT_EQ(Process(), fault.whileBroken) << "block " << block;
      EXPECT_TRUE(Untouched()) << "block " << block;
    }
    if (fault.afterRaise != kNoRaise) {
      RaiseSignalFromOtherProcess();
      EXPECT_EQ(Process(), fault.afterRaise);
      EXPECT_TRUE(Untouched());
    }
    if (fault.mend != nullptr) fault.mend(store);
    EXPECT_EQ(Process(), fault.afterMend);
    EXPECT_TRUE(Untouched());

    StoreSettingsFromOtherProcess(FlatSettings(4));
    RaiseSignalFromOtherProcess();
    EXPECT_EQ(Process(), EQ_OK);
    EXPECT_TRUE(FilteredWithPreamp4());
    if (fault.neverMade != nullptr) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(store.Home() + "/" + fault.neverMade)));
    }
    EQ_UnInit(&stream_);
  }
}

TEST_F(StoreFaults, EverythingTheStoreCreatesIsPrivateToTheUser) {
  // Whatever the umask allows, the store's folders are 0700 and its files 0600.
  struct NoUmask {
    mode_t previous = umask(0);
    ~NoUmask() { umask(previous); }
  };
  std::optional<NoUmask> noUmask(std::in_place);
  const std::string home = store_.Home() + "/made/by/the/engine";
  setenv("EQ_HOME", home.c_str(), 1);
  EXPECT_EQ(EQ_Init(&stream_), EQ_ERR_INVALID);  // nothing stored yet
  EXPECT_EQ(Process(), EQ_DISABLED);
  const EQ_Settings settings = FlatSettings(4);
  EXPECT_EQ(settings_writer::WriteSettingsValue(&settings, sizeof settings), 0);
  settings_writer::ChangeLock lock;
  EXPECT_EQ(lock.Acquire(), 0);
  lock.Release();
  noUmask.reset();
  ASSERT_EQ(settings_writer::RaiseChangeSignal(), 0);
  EXPECT_EQ(Process(), EQ_OK);
  EXPECT_TRUE(FilteredWithPreamp4());

  const std::string key = home + "/registry/Software/Equalizer";
  const struct {
    std::string path;
    mode_t kind, mode;
  } made[] = {
      {store_.Home() + "/made", S_IFDIR, 0700},
      {store_.Home() + "/made/by", S_IFDIR, 0700},
      {store_.Home() + "/made/by/the", S_IFDIR, 0700},
      {home, S_IFDIR, 0700},
      {home + "/events", S_IFDIR, 0700},
      {home + "/events/" EQ_CHANGE_SIGNAL_NAME, S_IFREG, 0600},
      {home + "/registry", S_IFDIR, 0700},
      {home + "/registry/Software", S_IFDIR, 0700},
      {key, S_IFDIR, 0700},
      {key + "/" EQ_SETTINGS_VALUE, S_IFREG, 0600},
      {key + "/.EQSettings.lock", S_IFREG, 0600},
  };
  for (const auto& entry : made) {
    struct stat info {};
    ASSERT_EQ(lstat(entry.path.c_str(), &info), 0) << entry.path;
    EXPECT_EQ(info.st_mode & S_IFMT, entry.kind) << entry.path;
    EXPECT_EQ(info.st_mode & 07777, entry.mode) << entry.path;
  }
  // Nothing else was made: every entry is in the list above.
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(store_.Home() + "/made")) {
    static_cast<void>(entry);
    ++entries;
  }
  EXPECT_EQ(entries, std::size(made) - 1);
}

// A FIFO whose name is the value's would block a reader until a writer
// comes, and an open alone completes a writer that waits for one: it must
// be refused without being opened. Only the kernel's open notifications tell.
TEST_F(StoreFaults, FifoAsTheValueIsNeverOpened) {
  StoreSettingsFromOtherProcess(FlatSettings(4));
  ASSERT_EQ(unlink(store_.ValuePath().c_str()), 0);
  ASSERT_EQ(mkfifo(store_.ValuePath().c_str(), 0600), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, store_.ValuePath().c_str(), IN_OPEN), 0);
  const auto opens = [watch] {
    alignas(inotify_event) char events[4096];
    int count = 0;
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_OPEN) != 0) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  };

  EXPECT_EQ(EQ_Init(&stream_), EQ_ERR_INVALID);
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(Process(), EQ_ERR_SETTINGS_READ);
  std::uint8_t buffer[64];
  std::size_t length = 0;
  EXPECT_EQ(settings_writer::ReadSettingsValue(buffer, sizeof buffer, &length), EINVAL);
  EXPECT_EQ(opens(), 0);

  // The watch itself sees an open of the FIFO.
  const int fd = open(store_.ValuePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(opens(), 1);
  close(watch);
}

TEST_F(StoreFaults, AnyNonZeroWordIsARaiseAndIsResetToZero) {
  StoreSettingsFromOtherProcess(FlatSettings(0));
  ASSERT_EQ(EQ_Init(&stream_), EQ_OK);
  const std::uint32_t words[] = {1,          2,          0xFF,       0x100,
                                 0x8000,     0x10000,    0x1000000,  0x80000000,
                                 0x7FFFFFFF, 0xFFFFFFFF, 0xDEADBEEF, 0x00FF0000};
  for (const std::uint32_t word : words) {
    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word);
    StoreSettingsFromOtherProcess(FlatSettings(4));
    RaiseWithWord(store_.EventPath(), word);
    EXPECT_EQ(Process(), EQ_OK);
    EXPECT_TRUE(FilteredWithPreamp4());
    EXPECT_EQ(ReadFile(store_.EventPath()), (std::vector<std::uint8_t>{0, 0, 0, 0}));

    // Reset: the value stored next is read only at the next raise.
    StoreSettingsFromOtherProcess(FlatSettings(0));
    EXPECT_EQ(Process(), EQ_OK);
    EXPECT_TRUE(FilteredWithPreamp4());
    RaiseWithWord(store_.EventPath(), word);
    EXPECT_EQ(Process(), EQ_OK);
    EXPECT_EQ(output_[0], 500);
  }
  // A zero word raises nothing.
  StoreSettingsFromOtherProcess(FlatSettings(4));
  RaiseWithWord(store_.EventPath(), 0);
  EXPECT_EQ(Process(), EQ_OK);
  EXPECT_EQ(output_[0], 500);
}

}  // namespace
