// Buffers that end exactly where the memory they may touch ends: the next
// page has no access, so any read or write past the end faults at once,
// with or without a sanitizer. AddressSanitizer is also told that what lies
// before the block is off limits, and so is the byte that a length of an
// odd number of bytes leaves before the guard.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_support {

class GuardedBuffer {
 public:
  // Room for up to `capacity` bytes, followed by the guard page.
  explicit GuardedBuffer(std::size_t capacity);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies `length` bytes of `bytes` (none when null) so that they end at
  // the guard, rounded up to whole samples, and returns where they start.
  std::int16_t* Place(const void* bytes, std::size_t length);

  std::size_t Capacity() const { return capacity_; }

 private:
  std::uint8_t* pages_ = nullptr;  // the data pages, then the guard page
  std::size_t dataBytes_ = 0;      // the data pages' size
  std::size_t capacity_ = 0;
};

}  // namespace fuzz_support
