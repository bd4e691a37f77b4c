#include "store_diagnosis.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command_line.h"

namespace eq_tools {

using settings_writer::StorePart;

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

}  // namespace eq_tools
