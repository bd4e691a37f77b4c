// Registry calls over the file store: a key is a directory, a value a regular
// file holding exactly the value's bytes. Options and access rights have no
// counterpart here; the store's directory modes guard it instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"
#include "store_files.h"

namespace platform {
namespace {

// Values carry no type on disk; report them as plain binary data.
constexpr std::uint32_t kBinaryValueType = 3;

bool IsRegularFile(const struct stat& info) {
  return S_ISREG(info.st_mode);
}

}  // namespace

std::int32_t OpenCurrentUserKey(const char16_t* path, std::uint32_t /*options*/,
                                std::uint32_t /*access*/, KeyHandle* key) {
  if (key == nullptr) return EINVAL;
  const int fd = posix_store::OpenKeyDirectory(path, false);
  if (fd < 0) return errno;
  *key = fd;
  return kSuccess;
}

std::int32_t QueryValue(KeyHandle key, const char16_t* name, std::uint32_t* reserved,
                        std::uint32_t* type, void* data, std::uint32_t* length) {
  char fileName[posix_store::kMaxNameLength + 1];
  if (reserved != nullptr || length == nullptr || !posix_store::ToFileName(name, fileName)) {
    return EINVAL;
  }
  const int directory = static_cast<int>(key);
  struct stat info {};
  // Looked at before opening, so that a FIFO or a device is never opened.
  if (fstatat(directory, fileName, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!IsRegularFile(info)) return EINVAL;
  const int fd = openat(directory, fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;

  std::int32_t result = kSuccess;
  // Checked again on the open file, since the name may have been replaced.
  if (fstat(fd, &info) != 0) {
    result = errno;
  } else if (!IsRegularFile(info)) {
    result = EINVAL;
  } else if (info.st_size > static_cast<off_t>(*length) || (info.st_size > 0 && !data)) {
    // off_t is 32 bits wide on some targets and 64 on others.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    *length = static_cast<std::uint32_t>(size > UINT32_MAX ? UINT32_MAX : size);
    result = EMSGSIZE;  // too large for the room: nothing is read
  } else {
    auto* bytes = static_cast<unsigned char*>(data);
    const auto size = static_cast<std::size_t>(info.st_size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = read(fd, bytes + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) result = errno;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    *length = static_cast<std::uint32_t>(done);
    if (type != nullptr) *type = kBinaryValueType;
  }
  close(fd);
  return result;
}

std::int32_t CloseKey(KeyHandle key) {
  return close(static_cast<int>(key)) == 0 ? kSuccess : errno;
}

}  // namespace platform
