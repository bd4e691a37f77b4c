// Windows only. The suite and its helpers delete and rewrite the current
// user's settings key, which on a real machine holds that user's settings:
// they run only in the throwaway Wine prefix that scripts/run-under-wine makes.
// The wrapper marks it with a random token, written into the file below on
// the prefix's drive C and put into the environment variable below; a
// process runs on only where both are there and agree.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

inline constexpr wchar_t kThrowawayPrefixVariable[] = L"EQ_THROWAWAY_PREFIX";
inline constexpr wchar_t kThrowawayPrefixFile[] = L"C:\\eq-throwaway-prefix";

// The exit code of a program that refused to run. Bit 29 marks an
// application's own code, which no system error code has, so it cannot be
// taken for one of the writer helper's exit codes (system error codes).
inline constexpr std::uint32_t kRefusedOutsideThrowawayPrefix = 0x20000001;

// Empty in a marked throwaway prefix; otherwise why this is not one.
std::string WhyNotThrowawayPrefix();

// For a program's main, before anything else: true in a marked throwaway
// prefix; otherwise false, after one line on standard error that names
// `program` and says why it refuses.
bool InThrowawayPrefixOrSaySo(const char* program);

}  // namespace test_support
