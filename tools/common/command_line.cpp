#include "command_line.h"

#include <iostream>

#include "quoted_input.h"

namespace eq_tools {

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    Report(app.get_name(), std::string(e.what()) + " (see " + app.get_name() + " --help)");
    return kExitRefused;
  }
}

// Subjects and messages hold file names and quotes of input: shown, never
// with their raw control bytes.
void Report(std::string_view program, std::string_view subject, std::string_view message) {
  std::cerr << program << ": " << ShownText(subject) << ": " << ShownText(message) << '\n';
}

void Report(std::string_view program, std::string_view message) {
  std::cerr << program << ": " << ShownText(message) << '\n';
}

}  // namespace eq_tools
