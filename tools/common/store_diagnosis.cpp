#include "store_diagnosis.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command_line.h"

namespace eq_tools {
namespace {

using settings_writer::StorePart;

// The step of the path below the home that is wrong, or "" when none is.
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

}  // namespace

std::string StorePathOf(StorePart part) {
  char path[4096];
  return settings_writer::StorePath(part, path, sizeof path) == 0 ? path : "";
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

std::string DescribeStoreFailure(StorePart part, int error) {
  const std::string home = StorePathOf(StorePart::kHome);
  const std::string path = StorePathOf(part);
  if (home.empty() || path.empty()) return std::strerror(error);
  const std::string wrong = FirstWrongStep(home, path);
  return wrong.empty() ? path + ": " + std::strerror(error) : wrong;
}

}  // namespace eq_tools
