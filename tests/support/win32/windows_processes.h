// Windows only: what the Windows suite adds to the portable writer steps. A
// step that fails throws, so the test fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Stores exactly `bytes` as the settings value under the registry type `type`,
// from another process.
void StoreValueOfTypeFromOtherProcess(std::uint32_t type, const std::vector<std::uint8_t>& bytes);

// Runs a program that was built beside this one, with `arguments` and with
// its output going to this one's, and returns its exit code.
std::uint32_t RunProgramBesideThisOne(const wchar_t* fileName, const std::wstring& arguments = {});

// This process's environment, one NAME=VALUE string per variable.
std::vector<std::wstring> EnvironmentOfThisProcess();

struct ChildOutcome {
  std::uint32_t ExitCode = 0;
  std::string Errors;  // everything it wrote to its standard error
};

// The same as RunProgramBesideThisOne, with `environment` (NAME=VALUE
// strings) instead of this process's, and its standard error captured.
ChildOutcome RunProgramBesideThisOneWith(const std::vector<std::wstring>& environment,
                                         const wchar_t* fileName, const std::wstring& arguments);

// The full path of a file beside this program.
std::wstring PathBesideThisProgram(const wchar_t* fileName);

}  // namespace test_support
