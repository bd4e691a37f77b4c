// The engine reads the settings value whatever registry type a settings
// program stored it under, from Wine's real registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fresh_store.h"
#include "settings_fixtures.h"
#include "settings_store.h"
#include "settings_writer.h"
#include "windows_processes.h"

namespace {

using namespace test_support;

TEST(RegistryTypes, EveryTypeIsReadAsTheSameBytes) {
  FreshStore store;
  EQ_Settings stored = FlatSettings(4, -2);
  stored.Reserved = 0x00410042;  // reads as text under the text types
  const std::vector<std::uint8_t> bytes = BytesOf(stored);
  struct Type {
    std::uint32_t type;
    // The system ends a text value with a zero character of its own, when
    // storing and when reading, if the value does not end with one: only a
    // whole record, which ends with zero bytes here, comes back as stored.
    bool text;
  };
  const Type types[] = {
      {REG_NONE, false},   {REG_SZ, true},       {REG_EXPAND_SZ, true},
      {REG_BINARY, false}, {REG_DWORD, false},   {REG_DWORD_BIG_ENDIAN, false},
      {REG_LINK, false},   {REG_MULTI_SZ, true}, {REG_RESOURCE_LIST, false},
      {REG_QWORD, false},  {0x7FFFFFFF, false},
  };
  for (const Type& t : types) {
    SCOPED_TRACE(t.type);
    StoreValueOfTypeFromOtherProcess(t.type, bytes);
    EQ_Settings copy{};
    ASSERT_TRUE(ReadSettings(copy));
    EXPECT_EQ(std::memcmp(&copy, &stored, sizeof stored), 0);
    if (t.text) continue;

    // A shorter value of odd length replaces only its own bytes.
    constexpr std::size_t kLength = 7;
    StoreValueOfTypeFromOtherProcess(t.type, {bytes.begin(), bytes.begin() + kLength});
    EQ_Settings front = PatternedSettings();
    EQ_Settings expected = front;
    std::memcpy(&expected, bytes.data(), kLength);
    ASSERT_TRUE(ReadSettings(front));
    EXPECT_EQ(std::memcmp(&front, &expected, sizeof front), 0);
  }
}

// Under the text types the system ends a value that does not end with a zero
// character with one of its own. Reading puts it, two zero bytes, right
// behind a value of up to 54 bytes in the copy (behind 55 there is no room),
// so the words behind a short value do not all keep what they held; storing
// may put it into the value itself, and a whole record stored so is then 58
// bytes long and refused.
TEST(RegistryTypes, TextTypesEndAValueWithTheSystemsZeroCharacter) {
  FreshStore store;
  for (const DWORD type : {DWORD{REG_SZ}, DWORD{REG_EXPAND_SZ}, DWORD{REG_MULTI_SZ}}) {
    SCOPED_TRACE(type);
    for (const std::size_t length : {1u, 2u, 7u, 8u, 53u, 54u, 55u}) {
      SCOPED_TRACE(length);
      const std::vector<std::uint8_t> bytes(length, 0x31);
      StoreValueOfTypeFromOtherProcess(type, bytes);
      EQ_Settings copy = PatternedSettings();
      ASSERT_TRUE(ReadSettings(copy));
      std::vector<std::uint8_t> expected = BytesOf(PatternedSettings());
      std::copy(bytes.begin(), bytes.end(), expected.begin());
      if (length + 2 <= expected.size()) expected[length] = expected[length + 1] = 0;
      EXPECT_EQ(BytesOf(copy), expected);
    }

    // A value that ends with a zero character gets no other.
    std::vector<std::uint8_t> ended(8, 0x31);
    ended[6] = ended[7] = 0;
    StoreValueOfTypeFromOtherProcess(type, ended);
    EQ_Settings copy = PatternedSettings();
    ASSERT_TRUE(ReadSettings(copy));
    std::vector<std::uint8_t> expected = BytesOf(PatternedSettings());
    std::copy(ended.begin(), ended.end(), expected.begin());
    EXPECT_EQ(BytesOf(copy), expected);

    // Whether storing a whole record under a text type adds the character to
    // the value itself differs between systems (64-bit Wine does, 32-bit Wine
    // does not); either way the engine takes the value exactly when it fits.
    StoreValueOfTypeFromOtherProcess(type, std::vector<std::uint8_t>(sizeof(EQ_Settings), 0x31));
    std::vector<std::uint8_t> buffer(64);
    std::size_t length = 0;
    ASSERT_EQ(settings_writer::ReadSettingsValue(buffer.data(), buffer.size(), &length), 0);
    EXPECT_TRUE(length == sizeof(EQ_Settings) || length == sizeof(EQ_Settings) + 2) << length;
    EXPECT_EQ(ReadSettings(copy), length == sizeof(EQ_Settings));
  }
}

TEST(RegistryTypes, WriterReadsBackWhatIsStoredAndRefusesTooLongValues) {
  FreshStore store;
  std::vector<std::uint8_t> buffer(64, 0xEE);
  std::size_t length = 99;
  EXPECT_EQ(settings_writer::ReadSettingsValue(buffer.data(), buffer.size(), &length),
            ERROR_FILE_NOT_FOUND);

  const std::vector<std::uint8_t> bytes = BytesOf(FlatSettings(3, 1));
  StoreValueOfTypeFromOtherProcess(REG_DWORD, bytes);
  ASSERT_EQ(settings_writer::ReadSettingsValue(buffer.data(), buffer.size(), &length), 0);
  EXPECT_EQ(length, bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));

  std::vector<std::uint8_t> small(8, 0xEE);
  EXPECT_EQ(settings_writer::ReadSettingsValue(small.data(), small.size(), &length),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, bytes.size());
  EXPECT_EQ(small, std::vector<std::uint8_t>(8, 0xEE));
}

}  // namespace
