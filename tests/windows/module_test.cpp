// The built DLL as a host meets it under Wine: its exports by name and by
// ordinal, its start-up, the system event it holds while open, the programs
// that must run in processes of their own, and their refusal to run outside
// a throwaway Wine prefix.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "equalizer.h"
#include "fresh_store.h"
#include "level_meter.h"
#include "settings_fixtures.h"
#include "settings_store.h"
#include "settings_writer.h"
#include "throwaway_prefix.h"
#include "windows_processes.h"
#include "writer_process.h"

namespace {

using namespace test_support;

// Set in a module's loader entry once thread attach and detach calls are off.
constexpr ULONG kNoThreadCallsFlag = 0x00040000;

class Module : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(PathBesideThisProgram(L"DizuvUzivazDll.dll").c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  template <typename Function>
  Function* ByName(const char* name) const {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  FARPROC ByOrdinal(WORD ordinal) const {
    return GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
  }

  HMODULE module_ = nullptr;
};

TEST_F(Module, ExportsEachCallByNameAtItsOrdinal) {
  const char* const names[] = {"EQ_Init", "EQ_Process", "EQ_UnInit", "tuGetWavFreqBand"};
  for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
    const char* name = names[ordinal - 1];
    ASSERT_NE(GetProcAddress(module_, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(module_, name), ByOrdinal(ordinal)) << name;
  }
  EXPECT_EQ(ByOrdinal(5), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "DllMain"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "ReadSettings"), nullptr);

  // Each name leads to its own call.
  EXPECT_EQ(ByName<decltype(EQ_Process)>("EQ_Process")(nullptr), EQ_ERR_INVALID);
  EQ_StreamParams stream{};
  EXPECT_EQ(ByName<decltype(EQ_UnInit)>("EQ_UnInit")(&stream), EQ_OK);
  const std::int16_t sample = 32767;
  std::array<std::int32_t, METER_BAND_COUNT> levels{};
  ASSERT_EQ(
      ByName<decltype(tuGetWavFreqBand)>("tuGetWavFreqBand")(&sample, 2, 1, 8000, levels.data()),
      0);
  EXPECT_EQ(levels,
            (std::array<std::int32_t, METER_BAND_COUNT>{32, 32, 31, 31, 28, 25, 20, 12, 3, 6}));
}

TEST_F(Module, StartUpTurnsOffThreadCalls) {
  // The loader's entry for the module: its flags follow the two names.
  PROCESS_BASIC_INFORMATION process{};
  ASSERT_EQ(NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &process,
                                      sizeof process, nullptr),
            0);
  const LIST_ENTRY* head = &process.PebBaseAddress->Ldr->InMemoryOrderModuleList;
  const LDR_DATA_TABLE_ENTRY* found = nullptr;
  for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    if (entry->DllBase == module_) found = entry;
  }
  ASSERT_NE(found, nullptr);
  ULONG flags = 0;
  std::memcpy(&flags,
              reinterpret_cast<const char*>(found) + offsetof(LDR_DATA_TABLE_ENTRY, FullDllName) +
                  2 * sizeof(UNICODE_STRING),
              sizeof flags);
  EXPECT_NE(flags & kNoThreadCallsFlag, 0u) << std::hex << flags;
}

// The engine's handle keeps the named event alive: it exists from EQ_Init to
// EQ_UnInit, one handle throughout, and is gone once the engine lets go.
TEST(EngineEvent, HeldFromInitToUnInitAndThenReleased) {
  FreshStore store;
  const auto eventExists = [] {
    const HANDLE probe = OpenEventW(SYNCHRONIZE, FALSE, L"" EQ_CHANGE_SIGNAL_NAME);
    if (probe != nullptr) CloseHandle(probe);
    return probe != nullptr;
  };
  StoreSettingsFromOtherProcess(FlatSettings());
  EQ_StreamParams stream{};
  ASSERT_FALSE(eventExists());
  ASSERT_EQ(EQ_Init(&stream), EQ_OK);
  const platform::EventHandle held = ChangeSignalHandle;
  EXPECT_TRUE(eventExists());
  ASSERT_EQ(EQ_Init(&stream), EQ_OK);
  EXPECT_EQ(ChangeSignalHandle, held);
  DWORD handleFlags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(held), &handleFlags));

  EXPECT_EQ(EQ_UnInit(&stream), EQ_OK);
  EXPECT_FALSE(eventExists());
  EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(held), &handleFlags));
}

// Programs that need a process of their own run as children of this one, so
// that the whole Windows suite is one Wine session.
TEST(OwnProcesses, EachPasses) {
  FreshStore store;
  for (const wchar_t* program :
       {L"c_interface_test.exe", L"eq_unopened_test.exe", L"eq_player_host.exe"}) {
    EXPECT_EQ(RunProgramBesideThisOne(program), 0u) << program;
  }
}

// Outside the wrapper's throwaway prefix, each program that deletes or writes
// the current user's settings refuses before it touches them: started with
// the marker variable removed, with a wrong token in it, and with the marker
// file gone, each ends with the refusal code and one line saying why, and a
// stored value stays as it was.
TEST(ThrowawayPrefix, ProgramsThatChangeTheSettingsRefuseOutsideIt) {
  FreshStore store;
  const std::vector<std::uint8_t> stored = BytesOf(FlatSettings(5, -5));
  StoreValueFromOtherProcess(stored);

  const std::wstring marker = std::wstring(kThrowawayPrefixVariable) + L"=";
  std::vector<std::wstring> unmarked, wronglyMarked;
  const std::vector<std::wstring> marked = EnvironmentOfThisProcess();
  for (const std::wstring& variable : marked) {
    if (_wcsnicmp(variable.c_str(), marker.c_str(), marker.size()) != 0) {
      unmarked.push_back(variable);
      wronglyMarked.push_back(variable);
    } else {
      std::wstring wrong = variable;
      wrong.back() = wrong.back() == L'0' ? L'1' : L'0';
      wronglyMarked.push_back(wrong);
    }
  }
  ASSERT_EQ(unmarked.size() + 1, marked.size());  // this process runs marked

  const struct {
    const wchar_t* Program;
    const wchar_t* Arguments;
  } programs[] = {
      // Were it to run, this test would delete the settings key first.
      {L"eq_windows_tests.exe",
       L"--gtest_filter=RegistryTypes.WriterReadsBackWhatIsStoredAndRefusesTooLongValues"},
      {L"eq_unopened_test.exe", L""},
      {L"eq_player_host.exe", L""},
      {L"eq_writer_process.exe", L"store 3 x00"},
  };
  const auto expectRefusals = [&](const std::vector<std::wstring>& environment) {
    for (const auto& p : programs) {
      SCOPED_TRACE(p.Program);
      const ChildOutcome outcome = RunProgramBesideThisOneWith(environment, p.Program, p.Arguments);
      EXPECT_EQ(outcome.ExitCode, kRefusedOutsideThrowawayPrefix) << std::hex << outcome.ExitCode;
      EXPECT_NE(outcome.Errors.find("refusing to run"), std::string::npos) << outcome.Errors;
      EXPECT_EQ(std::count(outcome.Errors.begin(), outcome.Errors.end(), '\n'), 1)
          << outcome.Errors;
      std::vector<std::uint8_t> now(2 * stored.size());
      std::size_t length = 0;
      ASSERT_EQ(settings_writer::ReadSettingsValue(now.data(), now.size(), &length), 0);
      now.resize(length);
      EXPECT_EQ(now, stored);
    }
  };
  {
    SCOPED_TRACE("marker variable removed");
    expectRefusals(unmarked);
  }
  {
    SCOPED_TRACE("marker variable wrong");
    expectRefusals(wronglyMarked);
  }
  {
    SCOPED_TRACE("marker file gone");
    const std::wstring aside = std::wstring(kThrowawayPrefixFile) + L".aside";
    ASSERT_NE(MoveFileW(kThrowawayPrefixFile, aside.c_str()), 0) << GetLastError();
    expectRefusals(marked);
    ASSERT_NE(MoveFileW(aside.c_str(), kThrowawayPrefixFile), 0) << GetLastError();
  }
}

// Every result equals that of this machine's own build, when the build gives
// the suite that build's listing.
TEST(OwnProcesses, ResultsMatchTheHostBuild) {
  const wchar_t* listing = _wgetenv(L"EQ_HOST_RESULTS");
  if (listing == nullptr) GTEST_SKIP() << "no listing of the host build's results given";
  EXPECT_EQ(RunProgramBesideThisOne(L"results_digest.exe", L"\"" + std::wstring(listing) + L"\""),
            0u);
}

}  // namespace
