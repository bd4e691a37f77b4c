// The tools' system calls on POSIX: arguments and file names are bytes as
// given, errors are errno values.
#include "system.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace eq_tools {
namespace {

constexpr char kPresetsBelowConfig[] = "/dizuvuzivaz/presets";

// The user's configuration folder, as the store finds its own (without
// EQ_HOME): "" when found, otherwise why not.
std::string ConfigFolder(std::string* folder) {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    *folder = config;
    return "";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    if (home[0] != '/') {
      return std::string("HOME=") + home +
             " is a relative path, which names another folder in every folder";
    }
    *folder = std::string(home) + "/.config";
    return "";
  }
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    return "neither XDG_CONFIG_HOME nor HOME is set, and the user has no home";
  }
  *folder = std::string(entry.pw_dir) + "/.config";
  return "";
}

}  // namespace

struct ProgramArguments::Console {};

ProgramArguments::ProgramArguments(int argc, char** argv) : arguments_(argv, argv + argc) {
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

ProgramArguments::~ProgramArguments() = default;

std::filesystem::path PathOf(const std::string& name) {
  return name;
}

std::string NameOfPath(const std::filesystem::path& path) {
  return path.string();
}

std::string UserPresetFolder(bool create, std::string* folder) {
  std::string config;
  if (std::string problem = ConfigFolder(&config); !problem.empty()) return problem;
  const std::string path = config + kPresetsBelowConfig;
  if (create) {
    // Each missing folder from the root down; one that is there may be a
    // link to a folder (dotfiles kept elsewhere often are).
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
      const std::string step = path.substr(0, end);
      if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot make " + step + ": " + std::strerror(errno);
      }
      if (end == std::string::npos) break;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return path + " is not a folder";
    }
  }
  *folder = path;
  return "";
}

std::string SystemFileNameProblem(std::string_view) {
  return "";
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
