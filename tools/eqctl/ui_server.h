// eqctl ui: a small local web page with the settings as sliders and their
// response, served until the program is told to stop (SIGINT, SIGTERM,
// SIGHUP; on Windows Ctrl-C, Ctrl-Break, the console closing). Every change goes through the writer
// under the change lock: the value first, then the signal, so a playing host picks it up at its
// next block; the page polls the value and so sees changes made by others.
#pragma once

#include <cstdint>
#include <string>

namespace eqctl {

struct UiOptions {
  std::string Address = "127.0.0.1";  // another only when --listen names it
  int Port = 0;                       // 0: one the system picks
  std::int32_t RateIndex = 1;         // whose band centres and rate the page shows
};

// Serves the page; returns the exit status.
int RunUi(const UiOptions& options);

}  // namespace eqctl
