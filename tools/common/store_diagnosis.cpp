// Messages about the store that are the same on every system; where the
// store lies and how its path can be wrong are each system's own
// (posix/store_location.cpp, win32/store_location.cpp).
#include "store_diagnosis.h"

#include "system.h"

namespace eq_tools {

using settings_writer::StorePart;

std::string StorePathOf(StorePart part) {
  char path[4096];
  return settings_writer::StorePath(part, path, sizeof path) == 0 ? path : "";
}

std::string DescribeStoreFailure(StorePart part, int error) {
  const std::string home = StorePathOf(StorePart::kHome);
  const std::string path = StorePathOf(part);
  if (home.empty() || path.empty()) return SystemErrorText(error);
  const std::string wrong = FirstWrongStep(home, path);
  return wrong.empty() ? path + ": " + SystemErrorText(error) : wrong;
}

}  // namespace eq_tools
