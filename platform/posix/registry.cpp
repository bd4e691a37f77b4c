// Registry calls over the file store: a key is a directory, a value a regular
// file holding exactly the value's bytes. Options and access rights have no
// counterpart here; the store's directory modes guard it instead.
#include <unistd.h>

#include <cerrno>

#include "platform.h"
#include "store_files.h"

namespace platform {
namespace {

// Values carry no type on disk; report them as plain binary data.
constexpr std::uint32_t kBinaryValueType = 3;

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
  std::size_t size = 0;
  const int result =
      posix_store::ReadValueFile(static_cast<int>(key), fileName, data, *length, &size);
  if (result == 0 || result == EMSGSIZE) {
    // size_t is 32 bits wide on some targets and 64 on others.
    const auto wide = static_cast<std::uint64_t>(size);
    *length = static_cast<std::uint32_t>(wide > UINT32_MAX ? UINT32_MAX : wide);
  }
  if (result == 0 && type != nullptr) *type = kBinaryValueType;
  return result;
}

std::int32_t CloseKey(KeyHandle key) {
  return close(static_cast<int>(key)) == 0 ? kSuccess : errno;
}

}  // namespace platform
