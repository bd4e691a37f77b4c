// What the tools need from the system that POSIX and Windows give in
// different ways; posix/system.cpp and win32/system.cpp give it, so that the
// tools' other files are the same on both.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace eq_tools {

// The command line as UTF-8 text, for as long as this lives; made first in
// main. On POSIX the arguments as they are. On Windows the wide command line
// in UTF-8 (the narrow one holds only what the code page can spell), with
// standard input read as bytes rather than text, and what std::cout and
// std::cerr write to a console shown as the UTF-8 it is, whatever the
// console's code page.
class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ~ProgramArguments();
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int Count() const { return static_cast<int>(arguments_.size()); }
  char** Values() { return pointers_.data(); }

 private:
  struct Console;  // Windows: the streams' own buffers while a console's are in use
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;  // each argument's text, then a null pointer
  std::unique_ptr<Console> console_;
};

// A file name as the tools hold it (UTF-8 on Windows, the bytes given on
// POSIX) as a path the system opens.
std::filesystem::path PathOf(const std::string& name);

// The name of `path` as the tools hold file names: PathOf's inverse.
std::string NameOfPath(const std::filesystem::path& path);

// The folder of the user's own presets, put into `folder` as the tools hold
// file names, and made with its missing parents when `create`; "" when
// done, otherwise why not. On POSIX $XDG_CONFIG_HOME/dizuvuzivaz/presets
// (an absolute XDG_CONFIG_HOME only, as the base-directory rules say), else
// $HOME/.config/dizuvuzivaz/presets, else the same below the password
// database's home; folders it makes get mode 0700, as those rules ask. On
// Windows %APPDATA%\dizuvuzivaz\presets, else the same below the roaming
// application-data folder that the shell names.
std::string UserPresetFolder(bool create, std::string* folder);

// Why this system refuses `name` as the name of a file in a folder, beyond
// what every system refuses (a separator, a control character), or "". On
// Windows: the characters < > : " | ? * (a colon would name a stream of
// another file), the names of devices (CON, NUL, COM1, ...; with any
// extension) and a dot or a space at the end. Nothing on POSIX.
std::string SystemFileNameProblem(std::string_view name);

// The text of an error number of the system's calls and the writer's: errno
// on POSIX, a Win32 error code on Windows.
std::string SystemErrorText(int error);

// The writer's error number for a stored value longer than the room given:
// EMSGSIZE on POSIX, ERROR_MORE_DATA on Windows.
extern const int kValueTooLongError;

// Fills `count` bytes from the system's random source; "" when done,
// otherwise why not.
std::string SystemRandomBytes(void* bytes, std::size_t count);

}  // namespace eq_tools
