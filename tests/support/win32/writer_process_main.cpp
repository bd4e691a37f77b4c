// The settings program's side as a process of its own, for the Windows
// suite. Exit code 0 on success, otherwise the Win32 error code (or 87,
// ERROR_INVALID_PARAMETER, for a command it does not know), or the refusal
// code outside the throwaway Wine prefix, where it changes nothing.
//   store TYPE xHEX   store the bytes HEX under registry type TYPE
//   raise N           raise the change signal N times
//   hold N            create the signal, raise it N times, write "r" to the
//                     output and keep the signal open until the input closes
//   soak SEED         write each record of the random sequence SEED to the
//                     output, then store it and raise the signal, until the
//                     input closes
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "equalizer.h"
#include "settings_writer.h"
#include "soak_records.h"
#include "throwaway_prefix.h"
#include "typed_settings_writer.h"

namespace {

bool ParseHex(const char* text, std::vector<std::uint8_t>& bytes) {
  if (text[0] != 'x') return false;
  const std::size_t digits = std::strlen(text + 1);
  if (digits % 2 != 0) return false;
  for (std::size_t i = 0; i < digits; i += 2) {
    const std::string pair(text + 1 + i, 2);
    char* end = nullptr;
    const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  return true;
}

int Raise(int times) {
  for (int i = 0; i < times; ++i) {
    if (const int error = settings_writer::RaiseChangeSignal(); error != 0) return error;
  }
  return 0;
}

int Hold(int times) {
  const HANDLE held = CreateEventW(nullptr, FALSE, FALSE, L"" EQ_CHANGE_SIGNAL_NAME);
  if (held == nullptr) return static_cast<int>(GetLastError());
  int error = Raise(times);
  DWORD written = 0;
  if (error == 0 && !WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "r", 1, &written, nullptr)) {
    error = static_cast<int>(GetLastError());
  }
  char ignored = 0;
  DWORD got = 0;
  while (error == 0 && ReadFile(GetStdHandle(STD_INPUT_HANDLE), &ignored, 1, &got, nullptr) &&
         got > 0) {
  }
  CloseHandle(held);
  return error;
}

// As fast as it can: the soak's reads must never find half a record.
int Soak(std::uint32_t seed) {
  std::mt19937 random(seed);
  const HANDLE stop = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE log = GetStdHandle(STD_OUTPUT_HANDLE);
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(stop, nullptr, 0, nullptr, &waiting, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : static_cast<int>(GetLastError());
    }
    const EQ_Settings settings = test_support::RandomSettings(random);
    DWORD written = 0;
    if (!WriteFile(log, &settings, sizeof settings, &written, nullptr) ||
        written != sizeof settings) {
      return static_cast<int>(GetLastError());
    }
    if (const int error = settings_writer::WriteSettingsValue(&settings, sizeof settings);
        error != 0) {
      return error;
    }
    if (const int error = settings_writer::RaiseChangeSignal(); error != 0) return error;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!test_support::InThrowawayPrefixOrSaySo(argv[0])) {
    return static_cast<int>(test_support::kRefusedOutsideThrowawayPrefix);
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "store" && argc == 4) {
    std::vector<std::uint8_t> bytes;
    if (!ParseHex(argv[3], bytes)) return ERROR_INVALID_PARAMETER;
    const auto type = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    return settings_writer::WriteSettingsValueOfType(type, bytes.data(), bytes.size());
  }
  if (command == "raise" && argc == 3) return Raise(std::atoi(argv[2]));
  if (command == "hold" && argc == 3) return Hold(std::atoi(argv[2]));
  if (command == "soak" && argc == 3) {
    return Soak(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  }
  return ERROR_INVALID_PARAMETER;
}
