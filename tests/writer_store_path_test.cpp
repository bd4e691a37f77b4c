// Where the writer says the parts of the store are, into a buffer of the
// caller's size: the whole text and its terminating zero, or a refusal that
// writes nothing past the room it was given.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fresh_store.h"
#include "settings_writer.h"

namespace {

using settings_writer::StorePart;

#ifdef _WIN32
constexpr int kTooSmall = 122;  // ERROR_INSUFFICIENT_BUFFER
#else
constexpr int kTooSmall = ERANGE;
#endif

TEST(StorePath, NeedsRoomForTheTerminatorAndWritesNothingPastTheRoom) {
  const test_support::FreshStore store;
  constexpr char kUntouched = '#';
  constexpr std::size_t kGuard = 16;
  for (const StorePart part :
       {StorePart::kHome, StorePart::kValue, StorePart::kChangeSignal, StorePart::kChangeLock}) {
    SCOPED_TRACE(static_cast<int>(part));
    char whole[4096];
    ASSERT_EQ(settings_writer::StorePath(part, whole, sizeof whole), 0);
    const std::size_t length = std::strlen(whole);
    ASSERT_GT(length, 0u);
    for (const std::size_t room :
         {std::size_t{0}, std::size_t{1}, length - 1, length, length + 1, length + 2}) {
      SCOPED_TRACE("room " + std::to_string(room));
      std::vector<char> buffer(room + kGuard, kUntouched);
      const int error = settings_writer::StorePath(part, buffer.data(), room);
      if (room > length) {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(std::string(buffer.data()), whole);
      } else {
        EXPECT_EQ(error, kTooSmall);
      }
      for (std::size_t at = room; at < buffer.size(); ++at) {
        EXPECT_EQ(buffer[at], kUntouched) << "byte " << at << " written, past the room";
      }
    }
  }
}

}  // namespace
