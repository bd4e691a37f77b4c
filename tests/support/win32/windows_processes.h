// Windows only: what the Windows suite adds to the portable writer steps. A
// step that fails throws, so the test fails.
#pragma once

#include <windows.h>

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

// A program started with its standard input and output piped to this
// process; its standard error goes to this one's. The pipe ends here are not
// inherited.
struct PipedWriter {
  HANDLE Process = nullptr;
  HANDLE Input = nullptr;   // the write end of its standard input
  HANDLE Output = nullptr;  // the read end of its standard output
};

// The settings program beside this one, started with `arguments`, with
// `outputBufferBytes` as the output pipe's buffer size (0: the system's
// default).
PipedWriter StartWriterWithPipes(const std::wstring& arguments, DWORD outputBufferBytes = 0);

// Any program by its full path, started the same way.
PipedWriter StartWithPipes(const std::wstring& program, const std::wstring& arguments,
                           DWORD outputBufferBytes = 0);

struct ProgramOutcome {
  std::uint32_t ExitCode = 0;
  std::string Out, Errors;  // everything it wrote to its standard output and error
};

// Runs the program at `program` (a full path) with `arguments` and `input`
// on its standard input to its end, 30 s at most, and keeps what it wrote.
ProgramOutcome RunCapturing(const std::wstring& program, const std::wstring& arguments,
                            const std::string& input = {});

// Waits for the process to end, 30 s at most, ending it after that, and
// closes its handle. True when it ended in time; `exitCode` gets its exit
// code. Never throws, so it can end a process whatever went wrong.
bool FinishChild(HANDLE process, DWORD& exitCode);

}  // namespace test_support
