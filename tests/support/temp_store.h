// A private settings store for one test (POSIX file store): a fresh temporary EQ_HOME, and a
// runtime folder (XDG_RUNTIME_DIR) of its own for what players publish there, both removed with
// everything in them when the test ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "equalizer.h"
#include "settings_fixtures.h"
#include "writer_process.h"

namespace test_support {

class TempStore {
 public:
  // In `parent` when given, else in $TMPDIR or /tmp.
  explicit TempStore(const std::string& parent = "");
  ~TempStore();
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  const std::string& Home() const { return home_; }
  const std::string& RuntimeDirectory() const { return runtime_; }
  std::string KeyDirectory() const { return home_ + "/registry/Software/Equalizer"; }
  std::string ValuePath() const { return KeyDirectory() + "/" EQ_SETTINGS_VALUE; }
  std::string EventPath() const { return home_ + "/events/" EQ_CHANGE_SIGNAL_NAME; }
  // The change signal's state word: 0 until something raises it.
  std::uint32_t SignalWord() const;

 private:
  std::string home_, runtime_;
  std::string previousHome_, previousRuntime_;
  bool hadPreviousHome_ = false, hadPreviousRuntime_ = false;
};

// Runs `work` in a forked child process and returns its exit status (or -1
// when the child did not exit normally): the settings program's side of the
// store, running in a process of its own.
int RunInOtherProcess(const std::function<int()>& work);

// Runs checks that could crash in a forked child process and returns what went
// wrong there: the text that `checks` returned (empty when all held), or how
// the child ended when it never returned, such as "ended by signal 7 (Bus
// error)". A crash then fails one test instead of ending the test program.
std::string RunChecksInOtherProcess(const std::function<std::string()>& checks);

// Reads a whole file, or writes one directly (for values no writer would store).
std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace test_support
