// eqhost --output-dir: many files equalized side by side, each into the
// folder under its own name and in its own format. The module has one
// engine instance per process (EngineInstance), so each file is played by
// an eqhost process of its own, started from this one: every file gets an
// instance of its own, its output is exactly that of a single run, and a
// file that fails or crashes takes no other with it. This process plans the
// work, runs up to so many at once, passes on what they say (naming the
// file), shows one overall progress line and sums up.
#pragma once

#include <string>
#include <vector>

namespace eqhost {

struct BatchSettings {
  std::string OutputDir;
  std::vector<std::string> Inputs;
  int Jobs = 1;
  bool Force = false;                // replace outputs that exist, instead of skipping them
  std::vector<std::string> Options;  // given to every run (--arithmetic, --rate-index, ...)
};

// The processors this process may run on.
int AvailableProcessors();

// Runs the batch and returns the exit status: 0 when every file was
// written or skipped, 1 when one failed (the summary names them), 2 when
// the plan was refused before any work (two inputs with one name, an input
// -). A stop signal stops the runs, and then this process, by that signal.
int RunBatch(const BatchSettings& settings);

}  // namespace eqhost
