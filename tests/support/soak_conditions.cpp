#include "soak_conditions.h"

#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace test_support {
namespace {

#if !defined(_WIN32)
std::string MemoryFolder() {
  struct stat info {};
  return stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "";
}
#endif

}  // namespace

int SoakSeconds() {
  const char* text = std::getenv("EQ_SOAK_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
#if defined(_WIN32)
  return seconds > 0 ? seconds : 2;
#else
  return seconds > 0 ? seconds : 3;
#endif
}

#if defined(_WIN32)
SoakStore::SoakStore() = default;
#else
SoakStore::SoakStore() : store_(MemoryFolder()) {}
#endif

}  // namespace test_support
