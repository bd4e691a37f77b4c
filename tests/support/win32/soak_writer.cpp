// The soak's settings program on Windows: eq_writer_process.exe soak SEED,
// its log read from its output pipe, and told to stop by the closing of its
// input pipe.
#include <windows.h>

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
  const PipedWriter writer = StartWriterWithPipes(L"soak " + std::to_wstring(seed), 1 << 16);
  process_->process = writer.Process;
  process_->stop = writer.Input;
  process_->log = writer.Output;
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
  DWORD exitCode = 1;
  const bool ended = FinishChild(process_->process, exitCode);
  process_->process = nullptr;
  return ended && exitCode == 0;
}

}  // namespace test_support
