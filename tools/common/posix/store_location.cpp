// Where the store lies on POSIX: the folder that EQ_HOME, XDG_CONFIG_HOME or
// HOME names, and what can be wrong on the way to its files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "store_diagnosis.h"

namespace eq_tools {

using settings_writer::StorePart;

std::string FirstWrongStep(const std::string& home, const std::string& path) {
  struct stat info {};
  // The home itself may be a link to a folder; only its own kind counts.
  if (stat(home.c_str(), &info) != 0) {
    return errno == ENOENT ? "" : home + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return home + " is not a folder";
  for (std::size_t end = home.size(); end < path.size();) {
    end = path.find('/', end + 1);
    const bool last = end == std::string::npos;
    const std::string step = path.substr(0, last ? path.size() : end);
    if (lstat(step.c_str(), &info) != 0) {
      return errno == ENOENT ? "" : step + ": " + std::strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) return step + " is a symbolic link";
    if (last) return S_ISREG(info.st_mode) ? "" : step + " is not a regular file";
    if (!S_ISDIR(info.st_mode)) return step + " is not a folder";
  }
  return "";
}

int CheckStoreLocation(std::string_view program) {
  char path[4096];
  const int error = settings_writer::StorePath(StorePart::kHome, path, sizeof path);
  if (error == 0) return -1;
  if (error == EINVAL) {
    const char* explicitHome = std::getenv("EQ_HOME");
    const char* name = explicitHome && *explicitHome ? "EQ_HOME" : "HOME";
    const char* value = std::getenv(name);
    Report(program, std::string(name) + "=" + (value ? value : ""),
           "a relative path names another store in every folder; give an absolute one");
    return kExitRefused;
  }
  if (error == ENOENT) {
    Report(program, "no store location: set EQ_HOME or HOME");
  } else {
    Report(program, std::string("the store's location cannot be used: ") + std::strerror(error));
  }
  return kExitFailure;
}

std::string StoreLocationHelp() {
  return "The store is the one EQ_HOME names, else $XDG_CONFIG_HOME/equalizer or "
         "~/.config/equalizer (see the README); where it has no place the exit status is 1, and "
         "a relative EQ_HOME or HOME is refused with 2.";
}

}  // namespace eq_tools
