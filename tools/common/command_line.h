// What the tools share about their command lines: exit statuses, parsing with
// CLI11 so that every refusal ends the same way, and one-line messages.
#pragma once

#include <CLI/CLI.hpp>

#include <string_view>

namespace eq_tools {

// Exit statuses of every tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // something could not be read, written or done
inline constexpr int kExitRefused = 2;  // the command line (or a file it names) was refused

// Parses the command line. Returns -1 when the program should go on;
// otherwise the status to exit with: 0 after --help, kExitRefused after a
// one-line message on standard error.
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// "program: subject: message" on standard error, as one line, control
// characters shown escaped (ShownText).
void Report(std::string_view program, std::string_view subject, std::string_view message);

// "program: message" on standard error, as one line, the same.
void Report(std::string_view program, std::string_view message);

}  // namespace eq_tools
