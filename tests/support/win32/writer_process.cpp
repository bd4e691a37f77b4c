// The settings program's steps from another process on Windows: the helper
// program eq_writer_process.exe, built beside the suite and started with
// CreateProcessW, stores or raises and reports through its exit code.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "windows_processes.h"
#include "writer_process.h"

namespace test_support {
namespace {

constexpr DWORD kProcessTimeoutMs = 30000;
constexpr wchar_t kWriterProgram[] = L"eq_writer_process.exe";

void Require(bool condition, const std::string& what) {
  if (!condition)
    throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

std::wstring HexOf(const std::vector<std::uint8_t>& bytes) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex = L"x";  // never empty, so an empty value is one argument too
  for (const std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A started process with its handle; the thread handle is not needed. A
// null `environment` passes this process's on.
HANDLE Start(const std::wstring& program, const std::wstring& arguments, STARTUPINFOW& startup,
             bool inheritHandles, wchar_t* environment = nullptr) {
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  PROCESS_INFORMATION started{};
  Require(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles,
                         environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0, environment,
                         nullptr, &startup, &started) != 0,
          "cannot start a child process");
  CloseHandle(started.hThread);
  return started.hProcess;
}

// FinishChild, throwing when the process did not end in time.
DWORD Finish(HANDLE process) {
  DWORD exitCode = 1;
  Require(FinishChild(process, exitCode), "a child process did not end in time");
  return exitCode;
}

void RunWriter(const std::wstring& arguments) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const DWORD exitCode =
      Finish(Start(PathBesideThisProgram(kWriterProgram), arguments, startup, false));
  if (exitCode != 0) {
    throw std::runtime_error("the writer process failed with " + std::to_string(exitCode));
  }
}

}  // namespace

std::wstring PathBesideThisProgram(const wchar_t* fileName) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  Require(length > 0 && length < MAX_PATH, "cannot find this program's path");
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + fileName;
}

PipedWriter StartWriterWithPipes(const std::wstring& arguments, DWORD outputBufferBytes) {
  return StartWithPipes(PathBesideThisProgram(kWriterProgram), arguments, outputBufferBytes);
}

PipedWriter StartWithPipes(const std::wstring& program, const std::wstring& arguments,
                           DWORD outputBufferBytes) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  PipedWriter writer;
  HANDLE childInput = nullptr, childOutput = nullptr;
  Require(CreatePipe(&childInput, &writer.Input, &inheritable, 0) != 0, "CreatePipe failed");
  Require(CreatePipe(&writer.Output, &childOutput, &inheritable, outputBufferBytes) != 0,
          "CreatePipe failed");
  // Only the child's ends are inherited.
  SetHandleInformation(writer.Input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(writer.Output, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  writer.Process = Start(program, arguments, startup, true);
  CloseHandle(childInput);
  CloseHandle(childOutput);
  return writer;
}

ProgramOutcome RunCapturing(const std::wstring& program, const std::wstring& arguments,
                            const std::string& input) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr,
         errorsRead = nullptr, errorsWrite = nullptr;
  Require(CreatePipe(&inputRead, &inputWrite, &inheritable, 0) != 0 &&
              CreatePipe(&outputRead, &outputWrite, &inheritable, 0) != 0 &&
              CreatePipe(&errorsRead, &errorsWrite, &inheritable, 0) != 0,
          "CreatePipe failed");
  for (const HANDLE ours : {inputWrite, outputRead, errorsRead}) {
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputRead;
  startup.hStdOutput = outputWrite;
  startup.hStdError = errorsWrite;
  const HANDLE process = Start(program, arguments, startup, true);
  for (const HANDLE theirs : {inputRead, outputWrite, errorsWrite}) CloseHandle(theirs);

  // Each pipe drained on a thread of its own, so that none fills and stops
  // the child; each read ends when the child has ended.
  const auto drain = [](HANDLE pipe, std::string* text) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
      text->append(chunk, got);
    }
    CloseHandle(pipe);
  };
  ProgramOutcome outcome;
  std::thread output(drain, outputRead, &outcome.Out);
  std::thread errors(drain, errorsRead, &outcome.Errors);
  std::thread feeder([inputWrite, &input] {
    DWORD written = 0;
    if (!input.empty()) {
      WriteFile(inputWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    CloseHandle(inputWrite);
  });
  // A child that does not end in time is ended, which closes its pipes.
  DWORD exitCode = 1;
  const bool ended = FinishChild(process, exitCode);
  output.join();
  errors.join();
  feeder.join();
  Require(ended, "a child process did not end in time");
  outcome.ExitCode = exitCode;
  return outcome;
}

bool FinishChild(HANDLE process, DWORD& exitCode) {
  const DWORD waited = WaitForSingleObject(process, kProcessTimeoutMs);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process, 1);
  exitCode = 1;
  GetExitCodeProcess(process, &exitCode);
  CloseHandle(process);
  return waited == WAIT_OBJECT_0;
}

std::uint32_t RunProgramBesideThisOne(const wchar_t* fileName, const std::wstring& arguments) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return Finish(Start(PathBesideThisProgram(fileName), arguments, startup, false));
}

std::vector<std::wstring> EnvironmentOfThisProcess() {
  wchar_t* const block = GetEnvironmentStringsW();
  Require(block != nullptr, "cannot read the environment");
  std::vector<std::wstring> variables;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += variables.back().size() + 1) {
    variables.emplace_back(entry);
  }
  FreeEnvironmentStringsW(block);
  return variables;
}

ChildOutcome RunProgramBesideThisOneWith(const std::vector<std::wstring>& environment,
                                         const wchar_t* fileName, const std::wstring& arguments) {
  // The block: each NAME=VALUE ended by a zero, and one more zero at the end.
  std::wstring block;
  for (const std::wstring& variable : environment) block += variable + L'\0';
  block += L'\0';

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE errors = nullptr, childErrors = nullptr;
  Require(CreatePipe(&errors, &childErrors, &inheritable, 0) != 0, "CreatePipe failed");
  SetHandleInformation(errors, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = childErrors;
  const HANDLE process =
      Start(PathBesideThisProgram(fileName), arguments, startup, true, block.data());
  CloseHandle(childErrors);

  // Read to the end, which comes when the child has ended.
  ChildOutcome outcome;
  char chunk[512];
  DWORD got = 0;
  while (ReadFile(errors, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    outcome.Errors.append(chunk, got);
  }
  CloseHandle(errors);
  outcome.ExitCode = Finish(process);
  return outcome;
}

void StoreValueFromOtherProcess(const std::vector<std::uint8_t>& bytes) {
  StoreValueOfTypeFromOtherProcess(REG_BINARY, bytes);
}

void StoreValueOfTypeFromOtherProcess(std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
  RunWriter(L"store " + std::to_wstring(type) + L" " + HexOf(bytes));
}

void RaiseSignalFromOtherProcess(int times) {
  RunWriter(L"raise " + std::to_wstring(times));
}

// The holding writer reports through its output pipe once it has raised, and
// lets go when its input pipe is closed.
struct SignalHeldByOtherProcess::Holder {
  HANDLE process = nullptr;
  HANDLE release = nullptr;
};

SignalHeldByOtherProcess::SignalHeldByOtherProcess(int raises)
    : holder_(std::make_unique<Holder>()) {
  const PipedWriter writer = StartWriterWithPipes(L"hold " + std::to_wstring(raises));
  holder_->process = writer.Process;
  holder_->release = writer.Input;
  const HANDLE ready = writer.Output;

  char report = 0;
  DWORD got = 0;
  const bool raised = ReadFile(ready, &report, 1, &got, nullptr) != 0 && got == 1 && report == 'r';
  CloseHandle(ready);
  if (!raised) {
    CloseHandle(holder_->release);
    Finish(holder_->process);
    throw std::runtime_error("the holding writer did not raise the signal");
  }
}

SignalHeldByOtherProcess::~SignalHeldByOtherProcess() {
  CloseHandle(holder_->release);
  WaitForSingleObject(holder_->process, kProcessTimeoutMs);
  CloseHandle(holder_->process);
}

}  // namespace test_support
