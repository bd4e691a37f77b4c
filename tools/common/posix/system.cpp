// The tools' system calls on POSIX: arguments and file names are bytes as
// given, errors are errno values.
#include "system.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace eq_tools {

struct ProgramArguments::Console {};

ProgramArguments::ProgramArguments(int argc, char** argv) : arguments_(argv, argv + argc) {
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

ProgramArguments::~ProgramArguments() = default;

std::filesystem::path PathOf(const std::string& name) {
  return name;
}

std::string SystemErrorText(int error) {
  return std::strerror(error);
}

const int kValueTooLongError = EMSGSIZE;

std::string SystemRandomBytes(void* bytes, std::size_t count) {
  auto* next = static_cast<unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t got = getrandom(next, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return "the random source gave nothing";
    next += got;
    count -= static_cast<std::size_t>(got);
  }
  return "";
}

}  // namespace eq_tools
