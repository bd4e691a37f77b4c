#include "filter_paths.h"

#include <atomic>
#include <initializer_list>

#include "filter_bank.h"
#include "filter_bank_clean.h"
#include "filter_block.h"

#if defined(EQ_BUILD_NEON_PATH)
#include <sys/auxv.h>
#endif
#if defined(EQ_BUILD_AVX512_PATH)
#include <cpuid.h>
#endif

namespace {

// -1 until the first block (or selection): constant-initialised, so the
// module needs no start-up code for it. Atomic, since instances on several
// threads may run their first blocks at once; the path is all it carries.
std::atomic<int> SelectedPath{-1};

#if defined(EQ_BUILD_AVX512_PATH)
// XCR0, the register state the system saves on a switch: SSE (bit 1), AVX
// (bit 2), the opmasks (bit 5), the upper halves of ZMM0-15 (bit 6) and
// ZMM16-31 (bit 7). Read with the instruction's bytes, which every assembler
// takes, and only once CPUID has said the instruction exists.
constexpr unsigned kZmmStateBits = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);

unsigned SavedRegisterState() {
  unsigned low = 0, high = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

// The four subsets the path is compiled for (CPUID leaf 7, EBX), and a
// system that enables XGETBV (OSXSAVE, leaf 1 ECX) and saves their state.
bool CpuRunsAvx512() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kSubsets = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
  if ((ebx & kSubsets) != kSubsets) return false;
  return (SavedRegisterState() & kZmmStateBits) == kZmmStateBits;
}
#endif

}  // namespace

FilterPath FastestFilterPath() {
  for (const FilterPath path :
       {FilterPath::kAvx512, FilterPath::kAvx2, FilterPath::kSse41, FilterPath::kNeon}) {
    if (FilterPathAvailable(path)) return path;
  }
  return FilterPath::kPortable;
}

// A path not built in has no case and is never available.
bool FilterPathAvailable(FilterPath path) {
  switch (path) {
    case FilterPath::kReference:
    case FilterPath::kPortable:
      return true;
      // The explicit init runs the detection that libgcc would otherwise run
      // from a constructor, which the Windows module never calls. The AVX2
      // test also checks that the system saves the wide registers.
#if defined(EQ_BUILD_SSE41_PATH)
    case FilterPath::kSse41:
      __builtin_cpu_init();
      return __builtin_cpu_supports("sse4.1");
#endif
#if defined(EQ_BUILD_AVX2_PATH)
    case FilterPath::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#endif
#if defined(EQ_BUILD_NEON_PATH)
    case FilterPath::kNeon:
      return (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
#endif
#if defined(EQ_BUILD_AVX512_PATH)
    case FilterPath::kAvx512:
      return CpuRunsAvx512();
#endif
    default:
      return false;
  }
}

bool SelectFilterPath(FilterPath path) {
  if (!FilterPathAvailable(path)) return false;
  SelectedPath.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

FilterPath SelectedFilterPath() {
  int path = SelectedPath.load(std::memory_order_relaxed);
  if (path < 0) {
    // Threads that find none at once each find the same; a selection made
    // meanwhile stays and is the one taken.
    int found = -1;
    path = static_cast<int>(FastestFilterPath());
    if (!SelectedPath.compare_exchange_strong(found, path, std::memory_order_relaxed)) path = found;
  }
  return static_cast<FilterPath>(path);
}

const char* FilterPathName(FilterPath path) {
  switch (path) {
    case FilterPath::kReference:
      return "reference";
    case FilterPath::kPortable:
      return "portable";
    case FilterPath::kSse41:
      return "sse4.1";
    case FilterPath::kAvx2:
      return "avx2";
    case FilterPath::kNeon:
      return "neon";
    case FilterPath::kAvx512:
      return "avx512";
  }
  return "unknown";
}

std::int32_t RunFiltersOnPath(EQ_State& state, FilterPath path) {
  if (path == FilterPath::kReference) {
    return state.FilterArithmetic == EQ_ARITHMETIC_CLEAN ? RunFiltersClean(state)
                                                         : RunFiltersDevice(state);
  }
  EQ_StreamParams& stream = *state.Stream;
  const FilterBlock block{stream.InBuffer, stream.OutBuffer, stream.Channels,
                          stream.InLength / (2 * stream.Channels)};
  // The whole length is reported, a trailing partial frame included.
  stream.OutLength = stream.InLength;
  switch (path) {
#if defined(EQ_BUILD_SSE41_PATH)
    case FilterPath::kSse41:
      FilterBlockSse41(state, block);
      break;
#endif
#if defined(EQ_BUILD_AVX2_PATH)
    case FilterPath::kAvx2:
      FilterBlockAvx2(state, block);
      break;
#endif
#if defined(EQ_BUILD_NEON_PATH)
    case FilterPath::kNeon:
      FilterBlockNeon(state, block);
      break;
#endif
#if defined(EQ_BUILD_AVX512_PATH)
    case FilterPath::kAvx512:
      FilterBlockAvx512(state, block);
      break;
#endif
    default:
      FilterBlockPortable(state, block);
      break;
  }
  return EQ_OK;
}
