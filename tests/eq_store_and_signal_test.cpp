// Reading the stored value and testing the change signal, on whichever store
// the system has (the file store on POSIX, the registry and a named event on
// Windows), written to from another process as a settings program would.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fresh_store.h"
#include "settings_store.h"
#include "settings_writer.h"
#include "writer_process.h"

namespace {

using namespace test_support;

class StoreAndSignal : public testing::Test {
 protected:
  void TearDown() override { CloseChangeSignal(); }

  FreshStore store_;
};

TEST_F(StoreAndSignal, WholeValueReplacesTheWholeCopy) {
  EQ_Settings stored = FlatSettings(-3, 2);
  stored.Reserved = 0x12345678;
  stored.ClampBands = 5;
  StoreSettingsFromOtherProcess(stored);
  EQ_Settings copy = PatternedSettings();
  ASSERT_TRUE(ReadSettings(copy));
  EXPECT_EQ(std::memcmp(&copy, &stored, sizeof stored), 0);
}

TEST_F(StoreAndSignal, ShorterValueReplacesOnlyItsOwnLength) {
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{55}}) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> full = BytesOf(FlatSettings(9, -9));
    StoreValueFromOtherProcess({full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)});
    EQ_Settings copy = PatternedSettings();
    const EQ_Settings before = copy;
    ASSERT_TRUE(ReadSettings(copy));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&copy);
    EXPECT_EQ(std::memcmp(bytes, full.data(), length), 0);
    EXPECT_EQ(std::memcmp(bytes + length, reinterpret_cast<const std::uint8_t*>(&before) + length,
                          sizeof copy - length),
              0);
  }
}

TEST_F(StoreAndSignal, MissingOrOversizedValuesAreRefused) {
  const auto readUnchanged = [] {
    EQ_Settings copy = PatternedSettings();
    const EQ_Settings before = copy;
    return !ReadSettings(copy) && std::memcmp(&copy, &before, sizeof copy) == 0;
  };
  EXPECT_TRUE(readUnchanged()) << "missing key";

  StoreSettingsFromOtherProcess(FlatSettings());
  ASSERT_EQ(settings_writer::DeleteSettingsValue(), 0);
  EXPECT_TRUE(readUnchanged()) << "missing value";

  // What a refused oversized read leaves in the copy is the system's affair.
  StoreValueFromOtherProcess(std::vector<std::uint8_t>(60, 0xEE));
  EQ_Settings copy{};
  EXPECT_FALSE(ReadSettings(copy)) << "60-byte value";
  StoreValueFromOtherProcess(std::vector<std::uint8_t>(57, 0xEE));
  EXPECT_FALSE(ReadSettings(copy)) << "57-byte value";
}

TEST_F(StoreAndSignal, SignalCreatedByTheEngineStartsNotSignalled) {
  ASSERT_TRUE(OpenChangeSignal());
  EXPECT_EQ(PollSettingsChanged(), 0);
  EXPECT_EQ(PollSettingsChanged(), 0);
}

TEST_F(StoreAndSignal, EachRaiseIsReportedOnceAndSeveralCountAsOne) {
  ASSERT_TRUE(OpenChangeSignal());
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(PollSettingsChanged(), 1);
  EXPECT_EQ(PollSettingsChanged(), 0);
  RaiseSignalFromOtherProcess(3);
  EXPECT_EQ(PollSettingsChanged(), 1);
  EXPECT_EQ(PollSettingsChanged(), 0);
}

TEST_F(StoreAndSignal, SignalRaisedBeforeTheEngineOpensItIsSeenByTheFirstPoll) {
  const SignalHeldByOtherProcess writer(2);  // the writer creates the event first
  EXPECT_EQ(PollSettingsChanged(), 1);
  EXPECT_EQ(PollSettingsChanged(), 0);
}

// A second handle, or a close with none held, would change no poll's answer,
// so the handle itself is read.
TEST_F(StoreAndSignal, HandleIsOpenedOnceAndClosingWithoutOneDoesNothing) {
  CloseChangeSignal();
  EXPECT_EQ(ChangeSignalHandle, platform::kNoEvent);
  ASSERT_TRUE(OpenChangeSignal());
  const platform::EventHandle held = ChangeSignalHandle;
  ASSERT_TRUE(OpenChangeSignal());
  EXPECT_EQ(ChangeSignalHandle, held);
  CloseChangeSignal();
  EXPECT_EQ(ChangeSignalHandle, platform::kNoEvent);
}

TEST_F(StoreAndSignal, SignalThatCannotBeCreatedIsReportedAndRetried) {
  store_.BlockChangeSignal();
  EXPECT_FALSE(OpenChangeSignal());
  EXPECT_EQ(PollSettingsChanged(), -1);  // tried again, so nothing was kept from the failure
  store_.UnblockChangeSignal();
  EXPECT_EQ(PollSettingsChanged(), 0);
  RaiseSignalFromOtherProcess();
  EXPECT_EQ(PollSettingsChanged(), 1);  // the handle opened now is the real signal
}

}  // namespace
