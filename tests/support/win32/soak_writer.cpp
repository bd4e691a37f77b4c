// The soak's settings program on Windows: eq_writer_process.exe soak SEED,
// its log read from its output pipe, and told to stop by the closing of its
// input pipe.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "soak_records.h"
#include "soak_writer.h"
#include "windows_processes.h"

namespace test_support {

struct SoakWriter::Process {
  HANDLE process = nullptr;
  HANDLE log = nullptr;   // read end of its output
  HANDLE stop = nullptr;  // write end of its input
};

SoakWriter::SoakWriter(std::uint32_t seed) : process_(std::make_unique<Process>()) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE childInput = nullptr, childOutput = nullptr;
  if (CreatePipe(&childInput, &process_->stop, &inheritable, 0) == 0 ||
      CreatePipe(&process_->log, &childOutput, &inheritable, 1 << 16) == 0) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the child's ends are inherited.
  SetHandleInformation(process_->stop, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(process_->log, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring program = PathBesideThisProgram(L"eq_writer_process.exe");
  std::wstring commandLine = L"\"" + program + L"\" soak " + std::to_wstring(seed);
  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &started);
  CloseHandle(childInput);
  CloseHandle(childOutput);
  if (created == 0) throw std::runtime_error("cannot start the soak's writer");
  CloseHandle(started.hThread);
  process_->process = started.hProcess;
}

SoakWriter::~SoakWriter() {
  if (process_->process != nullptr) {
    std::vector<EQ_Settings> ignored;
    Stop(ignored);
  }
}

void SoakWriter::Take(std::vector<EQ_Settings>& written) {
  char chunk[sizeof(EQ_Settings) * 64];
  for (;;) {
    DWORD available = 0;
    if (PeekNamedPipe(process_->log, nullptr, 0, nullptr, &available, nullptr) == 0 ||
        available == 0) {
      return;
    }
    DWORD got = 0;
    const DWORD wanted = available < sizeof chunk ? available : static_cast<DWORD>(sizeof chunk);
    if (ReadFile(process_->log, chunk, wanted, &got, nullptr) == 0 || got == 0) return;
    AppendLoggedRecords(partial_, chunk, got, written);
  }
}

bool SoakWriter::Stop(std::vector<EQ_Settings>& written) {
  if (process_->process == nullptr) return false;
  CloseHandle(process_->stop);
  // It may be waiting to log: read the log to its end.
  char chunk[sizeof(EQ_Settings) * 64];
  DWORD got = 0;
  while (ReadFile(process_->log, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    AppendLoggedRecords(partial_, chunk, got, written);
  }
  CloseHandle(process_->log);
  const DWORD waited = WaitForSingleObject(process_->process, 30000);
  DWORD exitCode = 1;
  GetExitCodeProcess(process_->process, &exitCode);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process_->process, 1);
  CloseHandle(process_->process);
  process_->process = nullptr;
  return waited == WAIT_OBJECT_0 && exitCode == 0;
}

}  // namespace test_support
