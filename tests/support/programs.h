// Running the tools as real processes: with given arguments and standard
// input to completion, or step by step, talking to them over pipes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ProgramResult {
  int Status = -1;  // exit status, or -1 when the program did not exit normally
  std::string Out, Err;
};

// What a program starts with where it differs from the test's own.
struct Launch {
  std::optional<std::vector<std::string>> Environment;  // "NAME=value" each, instead of the test's
  std::string Directory;                                // the working folder, when not empty
  // A limit on the size of the files it writes, in bytes (RLIMIT_FSIZE), with
  // SIGXFSZ ignored, so that a write past it fails with EFBIG.
  std::optional<std::uint64_t> FileSizeLimit;
};

// Runs `arguments` (the program first) with `input` on its standard input
// and waits for it; gives up (and kills it) after `timeoutSeconds`.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input = "",
                         int timeoutSeconds = 60, const Launch& launch = {});

// How a RunningProgram starts.
struct ProgramOptions {
  bool CaptureOutput = false;       // standard output a pipe the test reads, else discarded
  std::vector<int> IgnoredSignals;  // inherited as ignored, as nohup or a background job does
};

// A program that runs beside the test: its standard input is a pipe the
// test writes to, its standard error one that the test reads line by line,
// its standard output discarded or read by the test. It starts with the
// usual dispositions of SIGINT, SIGTERM, SIGHUP and SIGPIPE, whatever the
// test's own are, except those it is told to inherit as ignored.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& arguments,
                          const ProgramOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads standard error up to a line that contains `text` and returns that
  // line; "" when the program ends or `timeoutSeconds` pass first. Every line
  // read is kept in ErrorText().
  std::string WaitForErrorLine(const std::string& text, int timeoutSeconds = 30);
  void WriteInput(const std::string& text);
  void Signal(int signalNumber);
  void CloseInput();
  // Reads one line of standard output (without its newline); "" when it
  // ends or `timeoutSeconds` pass first.
  std::string ReadOutputLine(int timeoutSeconds = 30);
  // Closes the test's end of standard output, as a reader that stops does.
  void CloseOutput();
  // Closes standard input and output, reads the rest of standard error and
  // waits. Returns the exit status, or -1 when the program did not exit.
  int Wait(int timeoutSeconds = 60);
  // After Wait: the signal that ended the program, or 0.
  int EndingSignal() const { return endingSignal_; }
  const std::string& ErrorText() const { return errors_; }

 private:
  // Reads what standard error has; false at its end or after the time-out.
  bool ReadMoreErrors(int timeoutMilliseconds);

  pid_t child_ = -1;
  int input_ = -1, output_ = -1, error_ = -1;
  int endingSignal_ = 0;
  std::string pending_, errors_, outputPending_;
};

// The path of a program built beside the tests, from a compile definition.
std::string ToolPath(const char* name);

}  // namespace test_support
