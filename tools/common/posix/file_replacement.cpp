// Replacing an output file on POSIX: a new file beside it, flushed, then
// renamed over the name.
#include "file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace eq_tools {
namespace {

// Links followed before giving up, as the kernel does (its limit is 40).
constexpr int kMostLinks = 40;
// The part of the name kept in the temporary name: enough to tell whose file
// it was, short enough that a name near the file-name limit still fits.
constexpr std::size_t kNameBytesKept = 32;

std::string Cause(int error) {
  return std::strerror(error);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first bytes of `name`, cut before a character, not inside one.
std::string ShortName(const std::string& name) {
  if (name.size() <= kNameBytesKept) return name;
  std::size_t end = kNameBytesKept;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// `path` with its symbolic links followed to the name they end at, which
// may not exist yet; 0, or why not.
int FollowLinks(std::string path, std::string* target) {
  for (int links = 0;; ++links) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *target = path;
      return 0;
    }
    if (links == kMostLinks) return ELOOP;
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link);
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) == sizeof link) return ENAMETOOLONG;
    const std::string next(link, static_cast<std::size_t>(length));
    path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
  }
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

FileReplacement::~FileReplacement() {
  Discard();
}

void FileReplacement::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

std::string FileReplacement::Create(const std::string& path) {
  Discard();
  // A pipe reached through /proc/self/fd (as /dev/stdout is) has no name
  // that following its links by hand could reach ("pipe:[1234]"): the
  // system opens it through the name given.
  struct stat given {};
  if (stat(path.c_str(), &given) == 0 && S_ISFIFO(given.st_mode)) {
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return errno == EACCES ? "is not writable" : "cannot write: " + Cause(errno);
    }
    fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd_ < 0 ? "cannot write: " + Cause(errno) : "";
  }
  if (const int error = FollowLinks(path, &target_); error != 0) {
    return "cannot follow its links: " + Cause(error);
  }
  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return "is a directory";
  // The rename would replace it all the same; writing it in place would not.
  if (exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno == EACCES ? "is not writable" : "cannot write: " + Cause(errno);
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    fd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    return fd_ < 0 ? "cannot write: " + Cause(errno) : "";
  }

  // Beside the file, so that the rename stays within one file system.
  std::string pattern = FolderOf(target_) + "/." + ShortName(NameOf(target_)) + ".XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return "cannot write in its folder: " + Cause(errno);
  temporary_ = pattern;
  if (!exists) {
    mode_ = NewFileMode();
    return "";
  }
  // The replaced file's permissions, and its owner and group where this
  // user may give them; where its group cannot be kept, the new group gets
  // no more than everyone else.
  mode_ = existing.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  struct stat made {};
  if (fstat(fd_, &made) != 0) return "cannot write in its folder: " + Cause(errno);
  bool groupKept = made.st_gid == existing.st_gid;
  if (made.st_uid != existing.st_uid && fchown(fd_, existing.st_uid, existing.st_gid) == 0) {
    groupKept = true;
  }
  if (!groupKept) groupKept = fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) == 0;
  if (!groupKept) mode_ = (mode_ & (S_IRWXU | S_IRWXO)) | ((mode_ & S_IRWXO) << 3);
  return "";
}

std::string FileReplacement::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return "cannot write: " + Cause(errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return "";
}

std::string FileReplacement::Commit() {
  int error = 0;
  if (!temporary_.empty() && (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0)) error = errno;
  if (close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) {
    Discard();
    return "cannot write: " + Cause(error);
  }
  if (temporary_.empty()) return "";
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = errno;
    Discard();
    return "cannot give the new file its name: " + Cause(error);
  }
  temporary_.clear();
  // The rename itself on the disk too; the file is whole whatever this does.
  const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return "";
}

}  // namespace eq_tools
