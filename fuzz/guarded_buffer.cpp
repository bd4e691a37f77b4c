#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define EQ_FUZZ_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define EQ_FUZZ_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif
#endif
#ifndef EQ_FUZZ_POISON
#define EQ_FUZZ_POISON(address, size) static_cast<void>(address)
#define EQ_FUZZ_UNPOISON(address, size) static_cast<void>(address)
#endif

namespace fuzz_support {

GuardedBuffer::GuardedBuffer(std::size_t capacity) : capacity_(capacity) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Whole samples, and at least one page so that the guard follows data.
  dataBytes_ = (capacity + 1 + page - 1) / page * page;
  void* mapped =
      mmap(nullptr, dataBytes_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) std::abort();
  pages_ = static_cast<std::uint8_t*>(mapped);
  if (mprotect(pages_ + dataBytes_, page, PROT_NONE) != 0) std::abort();
}

GuardedBuffer::~GuardedBuffer() {
  EQ_FUZZ_UNPOISON(pages_, dataBytes_);
  munmap(pages_, dataBytes_ + static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

std::int16_t* GuardedBuffer::Place(const void* bytes, std::size_t length) {
  if (length > capacity_) std::abort();
  // Samples are read as 16-bit words: an odd length starts one byte earlier
  // and leaves its last byte of the page out of bounds.
  const std::size_t whole = (length + 1) / 2 * 2;
  std::uint8_t* start = pages_ + dataBytes_ - whole;
  EQ_FUZZ_UNPOISON(pages_, dataBytes_);
  if (length > 0 && bytes != nullptr) std::memcpy(start, bytes, length);
  // What lies before the block is out of bounds as well, for the sanitizer.
  EQ_FUZZ_POISON(pages_, static_cast<std::size_t>(start - pages_));
  if (whole != length) EQ_FUZZ_POISON(pages_ + dataBytes_ - 1, 1);
  return reinterpret_cast<std::int16_t*>(start);
}

}  // namespace fuzz_support
