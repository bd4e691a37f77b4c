// Running the tools as real processes: with given arguments and standard
// input to completion, or step by step, talking to them over pipes.
#pragma once

#include <sys/types.h>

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
};

// Runs `arguments` (the program first) with `input` on its standard input
// and waits for it; gives up (and kills it) after `timeoutSeconds`.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input = "",
                         int timeoutSeconds = 60, const Launch& launch = {});

// A program that runs beside the test: its standard input is a pipe the
// test writes to, its standard error one that the test reads line by line,
// its standard output discarded.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& arguments);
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
  // Closes standard input, reads the rest of standard error and waits.
  int Wait(int timeoutSeconds = 60);
  const std::string& ErrorText() const { return errors_; }

 private:
  // Reads what standard error has; false at its end or after the time-out.
  bool ReadMoreErrors(int timeoutMilliseconds);

  pid_t child_ = -1;
  int input_ = -1, error_ = -1;
  std::string pending_, errors_;
};

// The path of a program built beside the tests, from a compile definition.
std::string ToolPath(const char* name);

}  // namespace test_support
