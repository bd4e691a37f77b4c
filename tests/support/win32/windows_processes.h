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

// The full path of a file beside this program.
std::wstring PathBesideThisProgram(const wchar_t* fileName);

}  // namespace test_support
