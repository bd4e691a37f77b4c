// run() of a plugin that follows the store, while its worker thread polls,
// publishes its output's levels for the settings page and eqctl changes the
// settings, the LV2 one showing its output's levels as well: no allocation,
// no lock, no system call on the audio thread, and the
// change is heard within a bounded number of blocks. The test program counts allocations and locks
// itself (the heap counter's malloc and free and the lock calls here, which the plugin, loaded
// later, binds to), and a seccomp filter on the audio thread alone traps any
// system call made there. Everything runs in a child process, so that the
// filter and the counting end with it. Not under the sanitizers, whose
// run-time owns malloc.
#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "heap_counter.h"
#include "live_levels.h"
#include "plugin_hosts.h"
#include "programs.h"
#include "temp_store.h"

// What the audio thread did while it was counting. Plain atomics, so that the
// hooks and the signal handler touch nothing else.
namespace {
thread_local bool tCounting = false;
std::atomic<long> gLocks{0};

// The calling thread's calls into the allocator so far, allocations and frees.
std::uint32_t AllocatorCallsOfThisThread() {
  return HeapAllocationsOfThisThread() + HeapFreesOfThisThread();
}
}  // namespace

// The lock calls, counted and passed on.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

extern "C" {
#define EQ_COUNTED_LOCK(name, Lock)                                \
  __attribute__((visibility("default"))) int name(Lock* lock) {    \
    static const auto next = Next<int (*)(Lock*)>(#name);          \
    if (tCounting) gLocks.fetch_add(1, std::memory_order_relaxed); \
    return next(lock);                                             \
  }
EQ_COUNTED_LOCK(pthread_mutex_lock, pthread_mutex_t)
EQ_COUNTED_LOCK(pthread_mutex_trylock, pthread_mutex_t)
EQ_COUNTED_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
EQ_COUNTED_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
EQ_COUNTED_LOCK(pthread_spin_lock, pthread_spinlock_t)
}  // extern "C"

namespace {

constexpr double kRateHz = 48000;
constexpr std::uint32_t kBlockFrames = 240;  // 5 ms
constexpr int kMostBlocksToFollow = 200;     // 1 s of audio
constexpr int kWarmUpBlocks = 40;

// Shared between the child, which plays, and the test, which changes the settings.
struct Report {
  std::atomic<int> Block{0};            // blocks played so far
  std::atomic<bool> Armed{false};       // the filter is on and counting has begun
  std::atomic<int> ChangeAtBlock{-1};   // when eqctl had made its change
  std::atomic<int> BoostedAtBlock{-1};  // the first block heard with it
  std::atomic<long> Allocations{0}, Locks{0}, SystemCalls{0};
  std::atomic<long> FirstSystemCall{-1};
  std::atomic<float> HighestLevel{0};  // of the level outputs, while counting
  std::atomic<bool> Done{false};
};
Report* gReport = nullptr;

void OnSystemCall(int, siginfo_t* info, void* context) {
  gReport->SystemCalls.fetch_add(1);
  long expected = -1;
  gReport->FirstSystemCall.compare_exchange_strong(expected, info->si_syscall);
#if defined(__x86_64__)
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
#else
  static_cast<void>(context);
#endif
}

// From here on, this thread traps on every system call but the signal's
// return and the process's end.
bool TrapSystemCalls() {
  struct sigaction action {};
  action.sa_sigaction = &OnSystemCall;
  action.sa_flags = SA_SIGINFO;
  if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The highest level output a plugin shows; LADSPA has none.
float HighestLevel(const plugin_test::LadspaStereo&) {
  return 0;
}
float HighestLevel(const plugin_test::Lv2Stereo& plugin) {
  float highest = 0;
  for (const float level : plugin.Levels) highest = std::fmax(highest, level);
  return highest;
}

// The child: a host's audio thread, paced by a clock thread, which sleeps
// where the audio thread may not.
template <typename Plugin>
[[noreturn]] void PlayInChild(Plugin& plugin) {
  plugin.Controls[eq_plugin::kFollowStorePort] = 1;
  plugin.Activate();
  std::atomic<int> ticks{0};
  std::thread clock([&] {
    while (!gReport->Done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ticks.fetch_add(1);
    }
  });
  clock.detach();

  plugin_test::StereoBlock audio(kBlockFrames);
  std::uint64_t frame = 0;
  long allocations = 0;
  auto play = [&](int block) {
    for (std::uint32_t i = 0; i < kBlockFrames; ++i, ++frame) {
      const double phase = 2 * std::numbers::pi * 1000 / kRateHz * static_cast<double>(frame);
      audio.In[0][i] = audio.In[1][i] = static_cast<float>(0.25 * std::sin(phase));
    }
    while (ticks.load() < block) {
    }
    const std::uint32_t allocatorCallsBefore = AllocatorCallsOfThisThread();
    tCounting = true;
    plugin.Run(audio);
    tCounting = false;
    allocations += AllocatorCallsOfThisThread() - allocatorCallsBefore;
  };
  for (int block = 0; block < kWarmUpBlocks; ++block) play(block);
  if (!TrapSystemCalls()) syscall(SYS_exit_group, 3);
  tCounting = false;
  allocations = 0;
  gLocks = 0;
  gReport->Armed = true;
  for (int block = kWarmUpBlocks;; ++block) {
    play(block);
    gReport->Block = block;
    if (HighestLevel(plugin) > gReport->HighestLevel) gReport->HighestLevel = HighestLevel(plugin);
    if (audio.Peak() > 0.6f && gReport->BoostedAtBlock < 0) gReport->BoostedAtBlock = block;
    const int change = gReport->ChangeAtBlock.load();
    if ((change >= 0 && block > change + kMostBlocksToFollow) ||
        (gReport->BoostedAtBlock >= 0 && change >= 0 && block > gReport->BoostedAtBlock + 20)) {
      break;
    }
  }
  gReport->Allocations = allocations;
  gReport->Locks = gLocks.load();
  gReport->Done = true;
  syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

// The LADSPA plugin, and the LV2 one (polling on its own thread, as without
// a host's worker) with its level outputs connected.
enum class Format { kLadspa, kLv2 };

void PrintTo(Format format, std::ostream* out) {
  *out << (format == Format::kLadspa ? "LADSPA" : "LV2");
}

[[noreturn]] void PlayInChild(Format format) {
  if (format == Format::kLadspa) {
    plugin_test::LadspaStereo plugin(EQ_TEST_LADSPA_PLUGIN, kRateHz);
    PlayInChild(plugin);
  }
  plugin_test::Lv2Stereo plugin(EQ_TEST_LV2_BINARY, kRateHz, false);
  PlayInChild(plugin);
}

class PluginRealtime : public testing::TestWithParam<Format> {};

TEST_P(PluginRealtime, RunAllocatesLocksAndCallsNothingWhileFollowingAChange) {
  test_support::TempStore store;
  ASSERT_EQ(test_support::RunProgram({test_support::ToolPath("eqctl"), "set", "--on", "--preamp",
                                      "6", "--bands", "0,0,0,0,0,0,0,0,0,0"})
                .Status,
            0);
  void* shared =
      mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  gReport = new (shared) Report;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) PlayInChild(GetParam());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!gReport->Armed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(gReport->Armed) << "the child never started playing";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto changed =
      test_support::RunProgram({test_support::ToolPath("eqctl"), "set", "--band", "4=12"});
  ASSERT_EQ(changed.Status, 0) << changed.Err;
  gReport->ChangeAtBlock = gReport->Block.load();

  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!gReport->Done) kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;

  EXPECT_EQ(gReport->Allocations.load(), 0) << "run() allocated or freed";
  EXPECT_EQ(gReport->Locks.load(), 0) << "run() took a lock";
  EXPECT_EQ(gReport->SystemCalls.load(), 0)
      << "run() made system calls, the first number " << gReport->FirstSystemCall.load();
  ASSERT_GE(gReport->BoostedAtBlock.load(), 0) << "the change was not heard";
  EXPECT_LE(gReport->BoostedAtBlock - gReport->ChangeAtBlock, kMostBlocksToFollow);
  if (GetParam() == Format::kLv2) {
    EXPECT_GT(gReport->HighestLevel.load(), 0.0f) << "the level outputs never showed the tone";
  }
  // The child ended without withdrawing its record for the settings page;
  // the warm-up lasts 200 ms, in which at most 5 records are written.
  live_levels::ShownLevels published;
  ASSERT_TRUE(live_levels::ReadShownLevels(&published, 60000)) << "no levels were published";
  EXPECT_EQ(published.Source,
            GetParam() == Format::kLadspa ? "LADSPA eq10_stereo" : "LV2 eq10_stereo");
  EXPECT_GT(published.Sequence, 5u) << "levels handed over while run() was watched";
  std::printf(
      "the change was heard %d blocks of 5 ms after eqctl ended; %d blocks played; highest "
      "level shown %g; %llu level records published\n",
      gReport->BoostedAtBlock - gReport->ChangeAtBlock, gReport->Block.load(),
      static_cast<double>(gReport->HighestLevel.load()),
      static_cast<unsigned long long>(published.Sequence));
  munmap(shared, sizeof(Report));
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginRealtime, testing::Values(Format::kLadspa, Format::kLv2),
                         [](const testing::TestParamInfo<Format>& param) {
                           return param.param == Format::kLadspa ? "Ladspa" : "Lv2";
                         });

}  // namespace
