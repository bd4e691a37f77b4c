// A player as the module meets it on Windows, in a process of its own that
// holds nothing else of ours: it loads DizuvUzivazDll.dll with LoadLibrary,
// finds the calls by name and by ordinal, and plays a tone block after
// block, in place, while eqctl.exe changes the settings from another
// process. Every block played is checked against the reference filter bank
// with the settings in force: the old ones until eqctl.exe runs, the new
// ones from the block after it has ended at the latest, with the filters'
// histories carried on; switched off, the player plays its input untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "equalizer.h"
#include "fresh_store.h"
#include "level_meter.h"
#include "reference_filter_bank.h"
#include "settings_fixtures.h"
#include "settings_writer.h"
#include "stored_value.h"
#include "windows_processes.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr int kChannels = 2;
constexpr std::int32_t kRateIndex = 1;  // the 44100 Hz set
constexpr double kRateHz = 44100;
constexpr int kFramesPerBlock = 512;
// A player waits for its device between blocks; this one plays faster than
// real time, so that the test is short.
constexpr DWORD kPauseMs = 2;
// Blocks played after a change before the next, to see it last.
constexpr std::size_t kBlocksAfterChange = 4;

struct ModuleCalls {
  decltype(&EQ_Init) Init = nullptr;
  decltype(&EQ_Process) Process = nullptr;
  decltype(&EQ_UnInit) UnInit = nullptr;
  decltype(&tuGetWavFreqBand) Meter = nullptr;
};

class LoadedModule {
 public:
  LoadedModule() : module_(LoadLibraryW(PathBesideThisProgram(L"DizuvUzivazDll.dll").c_str())) {}
  ~LoadedModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  FARPROC ByName(const char* name) const { return GetProcAddress(module_, name); }
  FARPROC ByOrdinal(WORD ordinal) const {
    return GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
  }
  // As an old player finds them: by ordinal.
  ModuleCalls Calls() const {
    ModuleCalls calls;
    calls.Init = reinterpret_cast<decltype(&EQ_Init)>(reinterpret_cast<void*>(ByOrdinal(1)));
    calls.Process = reinterpret_cast<decltype(&EQ_Process)>(reinterpret_cast<void*>(ByOrdinal(2)));
    calls.UnInit = reinterpret_cast<decltype(&EQ_UnInit)>(reinterpret_cast<void*>(ByOrdinal(3)));
    calls.Meter =
        reinterpret_cast<decltype(&tuGetWavFreqBand)>(reinterpret_cast<void*>(ByOrdinal(4)));
    return calls;
  }

 private:
  HMODULE module_;
};

TEST(PlayerHost, FindsTheFourCallsByNameAndByOrdinal) {
  const LoadedModule module;
  ASSERT_TRUE(module.Loaded()) << GetLastError();
  const char* const names[] = {"EQ_Init", "EQ_Process", "EQ_UnInit", "tuGetWavFreqBand"};
  for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
    SCOPED_TRACE(names[ordinal - 1]);
    ASSERT_NE(module.ByName(names[ordinal - 1]), nullptr);
    EXPECT_EQ(module.ByName(names[ordinal - 1]), module.ByOrdinal(ordinal));
  }
  // The meter answers through the ordinal's address.
  const std::int16_t samples[4] = {32767, 32767, -32768, -32768};
  std::int32_t levels[METER_BAND_COUNT] = {};
  EXPECT_EQ(module.Calls().Meter(samples, 4, 1, 8000, levels), 0);
}

struct PlayedBlock {
  std::vector<std::int16_t> Input;   // as the player filled it
  std::vector<std::int16_t> Output;  // what it played
  std::int32_t Status = 0;
  std::int32_t OutLength = 0;
};

// Three tones in the low, middle and high bands, the channels apart.
std::vector<std::int16_t> ToneBlock(std::int64_t firstFrame) {
  std::vector<std::int16_t> block(kFramesPerBlock * kChannels);
  for (int frame = 0; frame < kFramesPerBlock; ++frame) {
    const double t = static_cast<double>(firstFrame + frame) / kRateHz;
    for (int channel = 0; channel < kChannels; ++channel) {
      const double value = 6000 * std::sin(2 * std::numbers::pi * 60 * t) +
                           5000 * std::sin(2 * std::numbers::pi * 1000 * t + channel) +
                           3000 * std::sin(2 * std::numbers::pi * 12000 * t);
      block[static_cast<std::size_t>(frame * kChannels + channel)] =
          static_cast<std::int16_t>(std::lround(value));
    }
  }
  return block;
}

// Plays block after block on a thread of its own, as a player's audio
// thread does, and keeps each.
class Player {
 public:
  explicit Player(const ModuleCalls& calls) : calls_(calls) {}
  ~Player() { Stop(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::int32_t Start() {
    const std::int32_t opened = calls_.Init(&stream_);
    thread_ = std::thread([this] { Play(); });
    return opened;
  }
  std::size_t Played() const { return played_; }
  // False when `count` blocks were not played within 30 s.
  bool WaitFor(std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (played_ < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      Sleep(1);
    }
    return true;
  }
  std::vector<PlayedBlock> Stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
      calls_.UnInit(&stream_);
    }
    std::lock_guard<std::mutex> held(lock_);
    return blocks_;
  }

 private:
  void Play() {
    for (std::int64_t frame = 0; !stopping_; frame += kFramesPerBlock) {
      PlayedBlock block;
      block.Input = ToneBlock(frame);
      std::vector<std::int16_t> buffer = block.Input;
      stream_.InBuffer = buffer.data();
      stream_.InLength = static_cast<std::int32_t>(buffer.size() * sizeof buffer[0]);
      stream_.OutBuffer = buffer.data();
      stream_.OutLength = -1;
      stream_.Channels = kChannels;
      stream_.RateIndex = kRateIndex;
      block.Status = calls_.Process(&stream_);
      // What the equalizer left in the buffer: its output, or on
      // EQ_DISABLED the input as the player put it there.
      block.Output = buffer;
      block.OutLength = stream_.OutLength;
      {
        std::lock_guard<std::mutex> held(lock_);
        blocks_.push_back(std::move(block));
      }
      ++played_;
      Sleep(kPauseMs);
    }
  }

  ModuleCalls calls_;
  EQ_StreamParams stream_{};
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::size_t> played_ = 0;
  mutable std::mutex lock_;
  std::vector<PlayedBlock> blocks_;
};

// One change by eqctl.exe while the player plays, and the blocks between
// which it must take effect.
struct Change {
  std::wstring Arguments;
  EQ_Settings Settings{};
  std::size_t Started = 0;  // blocks played before eqctl.exe started
  std::size_t Ended = 0;    // blocks played when it had ended
};

// True, with `model` carried on, when `block` is what the engine plays with
// `settings` from the model's state.
bool PlayedAs(const PlayedBlock& block, const EQ_Settings& settings, ReferenceFilterBank& model) {
  if (settings.Enabled == 0) return block.Status == EQ_DISABLED && block.Output == block.Input;
  ReferenceFilterBank next = model;
  if (block.Status != EQ_OK ||
      block.OutLength != static_cast<std::int32_t>(block.Input.size() * 2) ||
      next.Run(block.Input, kChannels) != block.Output) {
    return false;
  }
  model = next;
  return true;
}

TEST(PlayerHost, PlaysEachChangeOfEqctlFromTheBlockAfterIt) {
  FreshStore store;
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const fs::path folder = fs::path(temp) / (L"player-" + std::to_wstring(GetCurrentProcessId()));
  fs::create_directories(folder);
  const fs::path settingsFile = folder / L"Écoute-日本.eq";
  std::ofstream(settingsFile, std::ios::binary)
      << "equalizer = on\npreamp = 1\nband0 = -6\nband1 = -6\nband2 = 0\nband3 = 0\n"
         "band4 = 8\nband5 = 8\nband6 = 0\nband7 = 0\nband8 = -9\nband9 = -9\n";
  const fs::path curve = folder / L"kurve.txt";
  std::ofstream(curve, std::ios::binary) << "GraphicEQ: 20 -5; 300 -5; 3000 6; 20000 6\n";
  const std::wstring eqctl = PathBesideThisProgram(L"eqctl.exe");
  const auto runEqctl = [&](const std::wstring& arguments) {
    const ProgramOutcome outcome = RunCapturing(eqctl, arguments);
    EXPECT_EQ(outcome.ExitCode, 0u) << outcome.Errors;
  };

  runEqctl(L"set --on --preamp -2 --bands 3,0,0,0,0,0,0,0,0,-3");
  const EQ_Settings initial = SettingsWith(true, -2, {3, 0, 0, 0, 0, 0, 0, 0, 0, -3});
  ASSERT_EQ(StoredValueBytes(), BytesOf(initial));

  const EQ_Settings loaded = SettingsWith(true, 1, {-6, -6, 0, 0, 8, 8, 0, 0, -9, -9});
  std::vector<Change> changes = {
      {L"set --band 0=+9 --preamp -6", SettingsWith(true, -6, {9, 0, 0, 0, 0, 0, 0, 0, 0, -3})},
      {L"preset rock", SettingsWith(true, -2, {5, 3, -1, -3, -1, 2, 4, 4, 3, 3})},
      {L"load \"" + settingsFile.wstring() + L"\"", loaded},
      // The fitted levels are read back from the registry.
      {L"import \"" + curve.wstring() + L"\"", {}},
      {L"set --off", {}},
      {L"set --on --band 5=-8", {}},
  };

  const LoadedModule module;
  ASSERT_TRUE(module.Loaded()) << GetLastError();
  Player player(module.Calls());
  ASSERT_EQ(player.Start(), EQ_OK);
  ASSERT_TRUE(player.WaitFor(kBlocksAfterChange));
  EQ_Settings previous = initial;
  for (Change& change : changes) {
    SCOPED_TRACE(change.Arguments);
    change.Started = player.Played();
    runEqctl(change.Arguments);
    change.Ended = player.Played();
    // What this step stores, as the registry holds it once eqctl.exe has ended.
    const std::vector<std::uint8_t> stored = StoredValueBytes();
    ASSERT_EQ(stored.size(), sizeof(EQ_Settings));
    EQ_Settings now{};
    std::memcpy(&now, stored.data(), sizeof now);
    if (change.Arguments.rfind(L"import", 0) == 0) {
      EXPECT_EQ(now.Enabled, 1);
      EXPECT_LT(now.BandDb[0], now.BandDb[9]);  // the curve's lows down, highs up
      change.Settings = now;
    } else if (change.Arguments == L"set --off") {
      change.Settings = previous;
      change.Settings.Enabled = 0;
    } else if (change.Arguments == L"set --on --band 5=-8") {
      change.Settings = previous;
      change.Settings.Enabled = 1;
      change.Settings.BandDb[5] = -8;
    }
    EXPECT_EQ(stored, BytesOf(change.Settings));
    previous = change.Settings;
    ASSERT_TRUE(player.WaitFor(change.Ended + kBlocksAfterChange));
  }
  const std::vector<PlayedBlock> blocks = player.Stop();
  std::error_code ignored;
  fs::remove_all(folder, ignored);

  // The model goes through the same blocks: each is played with the
  // settings in force or, once a change may have landed, with its own; from
  // the block after the one playing when eqctl.exe ended, only with its own.
  ReferenceFilterBank model;
  model.Prepare(initial, kRateIndex);
  EQ_Settings inForce = initial;
  std::size_t next = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const bool due = next < changes.size() && i > changes[next].Ended;
    if (!due && PlayedAs(blocks[i], inForce, model)) continue;
    ASSERT_LT(next, changes.size()) << "block " << i << " is not played with the last settings";
    const Change& change = changes[next];
    SCOPED_TRACE(change.Arguments);
    ASSERT_GE(i, change.Started) << "block " << i << " is not played with the settings in force";
    ReferenceFilterBank switched = model;
    if (change.Settings.Enabled != 0) switched.Prepare(change.Settings, kRateIndex);
    ASSERT_TRUE(PlayedAs(blocks[i], change.Settings, switched))
        << "block " << i << " (status " << blocks[i].Status
        << ") is played with neither the old settings nor the new ones";
    model = switched;
    inForce = change.Settings;
    ++next;
  }
  EXPECT_EQ(next, changes.size()) << "changes not heard";
}

}  // namespace
