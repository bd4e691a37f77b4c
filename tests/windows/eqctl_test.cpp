// eqctl.exe run as a program of its own against Wine's real registry and
// named objects: what it stores and shows, that a refusal leaves the value
// and the signal alone, files with names in any script, replaced whole, and
// its page's rules on loopback.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "change_lock_name.h"
#include "equalizer.h"
#include "fresh_store.h"
#include "settings_fixtures.h"
#include "settings_writer.h"
#include "stored_value.h"
#include "windows_processes.h"
#include "writer_process.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

std::string Utf8(const std::wstring& text) {
  const int size = static_cast<int>(text.size());
  std::string narrow(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), size,
                                                                  nullptr, 0, nullptr, nullptr)),
                     '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), static_cast<int>(narrow.size()),
                      nullptr, nullptr);
  return narrow;
}

std::wstring Quoted(const fs::path& path) {
  return L"\"" + path.wstring() + L"\"";
}

std::string TextOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The change signal, held open by the test as an engine holds it, so that a
// raise is kept until the test looks.
class HeldSignal {
 public:
  HeldSignal() : event_(CreateEventW(nullptr, FALSE, FALSE, L"" EQ_CHANGE_SIGNAL_NAME)) {}
  ~HeldSignal() { CloseHandle(event_); }
  HeldSignal(const HeldSignal&) = delete;
  HeldSignal& operator=(const HeldSignal&) = delete;
  // True when raised since the last look; the look resets it.
  bool Raised() const { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
  HANDLE Handle() const { return event_; }

 private:
  HANDLE event_;
};

class EqctlExe : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    folder_ = fs::path(temp) / (L"eqctl-test-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_ / L"read-only.svg", fs::perms::owner_write, fs::perm_options::add,
                    ignored);
    fs::remove_all(folder_, ignored);
  }

  ProgramOutcome Run(const std::wstring& arguments, const std::string& input = {}) {
    return RunCapturing(PathBesideThisProgram(L"eqctl.exe"), arguments, input);
  }

  FreshStore store_;
  fs::path folder_;
};

TEST_F(EqctlExe, SetStoresTheValueFirstAndThenRaisesTheSignalAndShowReadsItBack) {
  HeldSignal signal;
  // What the registry holds when the signal arrives, as an engine would read it then.
  std::vector<std::uint8_t> seenAtSignal;
  std::thread engine([&] {
    if (WaitForSingleObject(signal.Handle(), 30000) == WAIT_OBJECT_0)
      seenAtSignal = StoredValueBytes();
  });
  ProgramOutcome set = Run(L"set --on --preamp -3 --bands 1,2,3,4,5,6,7,8,9,10 --band 4=-16");
  engine.join();
  ASSERT_EQ(set.ExitCode, 0u) << set.Errors;
  const EQ_Settings expected = SettingsWith(true, -3, {1, 2, 3, 4, -16, 6, 7, 8, 9, 10});
  EXPECT_EQ(StoredValueBytes(), BytesOf(expected));
  EXPECT_EQ(seenAtSignal, BytesOf(expected));

  // As the one binary value.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"" EQ_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key), 0);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"" EQ_SETTINGS_VALUE, nullptr, &type, nullptr, &size), 0);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, sizeof(EQ_Settings));

  // A change keeps what it does not name.
  ASSERT_EQ(Run(L"set --band 0=+2 --off").ExitCode, 0u);
  EXPECT_EQ(StoredValueBytes(),
            BytesOf(SettingsWith(false, -3, {2, 2, 3, 4, -16, 6, 7, 8, 9, 10})));
  EXPECT_TRUE(signal.Raised());
  // signal raises it and changes nothing.
  ASSERT_EQ(Run(L"signal").ExitCode, 0u);
  EXPECT_TRUE(signal.Raised());
  EXPECT_EQ(StoredValueBytes(),
            BytesOf(SettingsWith(false, -3, {2, 2, 3, 4, -16, 6, 7, 8, 9, 10})));

  const ProgramOutcome show = Run(L"show");
  ASSERT_EQ(show.ExitCode, 0u) << show.Errors;
  for (const char* line :
       {"equalizer off; band centres of the 44100 Hz set", "preamp             -3 dB",
        "band 0     60 Hz   +2 dB", "band 4   1000 Hz  -16 dB  |################|"}) {
    EXPECT_NE(show.Out.find(line), std::string::npos) << line << " in\n" << show.Out;
  }
  const ProgramOutcome raw = Run(L"show --raw");
  EXPECT_EQ(raw.Out.substr(0, 27), "00000000 fdffffff 02000000 ") << raw.Out;

  ASSERT_EQ(Run(L"delete").ExitCode, 0u);
  EXPECT_TRUE(StoredValueBytes().empty());
  const ProgramOutcome missing = Run(L"show");
  EXPECT_EQ(missing.ExitCode, 1u);
  EXPECT_NE(missing.Errors.find("no settings value is stored at "
                                "HKEY_CURRENT_USER\\Software\\Equalizer\\EQSettings"),
            std::string::npos)
      << missing.Errors;
}

TEST_F(EqctlExe, RefusalsLeaveTheValueAndTheSignalAsTheyWere) {
  WriteText(folder_ / L"short.eq", "equalizer = on\npreamp = 2\n");
  WriteText(folder_ / L"curve.txt", "GraphicEQ: 20 1; 10 2\n");
  const struct {
    std::wstring Arguments;
    std::uint32_t Status;
    const char* Says;
  } refusals[] = {
      {L"set --preamp 17", 2, "--preamp 17"},
      {L"set --band 10=1", 2, "--band 10=1"},
      {L"set", 2, "nothing to change"},
      {L"preset nosuch", 2, "no such preset"},
      {L"load " + Quoted(folder_ / L"missing.eq"), 1, "cannot read"},
      {L"load " + Quoted(folder_ / L"short.eq"), 2, "short.eq:3: band0 is missing"},
      {L"import " + Quoted(folder_ / L"curve.txt"), 2, "curve.txt:1"},
      {L"plot -o " + Quoted(folder_ / L"plot.png"), 2, "SVG only"},
      {L"frobnicate", 2, "no such command"},
  };
  StoreSettingsFromOtherProcess(SettingsWith(true, 1, {1, 1, 1}));
  const std::vector<std::uint8_t> before = StoredValueBytes();
  HeldSignal signal;
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(Utf8(refusal.Arguments));
    const ProgramOutcome outcome = Run(refusal.Arguments);
    EXPECT_EQ(outcome.ExitCode, refusal.Status) << outcome.Errors;
    EXPECT_NE(outcome.Errors.find(refusal.Says), std::string::npos) << outcome.Errors;
    EXPECT_EQ(StoredValueBytes(), before);
    EXPECT_FALSE(signal.Raised());
  }
}

// A change waits while another settings program holds the change lock, and
// changes nothing until it has it.
TEST_F(EqctlExe, ChangesWaitForTheChangeLock) {
  StoreSettingsFromOtherProcess(SettingsWith(true, 0, {}));
  const std::vector<std::uint8_t> before = StoredValueBytes();
  const HANDLE lock = CreateMutexW(nullptr, FALSE, L"" EQ_CHANGE_LOCK_NAME);
  ASSERT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
  const PipedWriter set = StartWithPipes(PathBesideThisProgram(L"eqctl.exe"), L"set --band 3=+3");
  EXPECT_EQ(WaitForSingleObject(set.Process, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(StoredValueBytes(), before);
  ReleaseMutex(lock);
  CloseHandle(lock);
  CloseHandle(set.Input);
  CloseHandle(set.Output);
  DWORD status = 1;
  ASSERT_TRUE(FinishChild(set.Process, status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(StoredValueBytes(), BytesOf(SettingsWith(true, 0, {0, 0, 0, 3})));
}

// With the signal's name taken, the value is written and the failure names
// the event.
TEST_F(EqctlExe, AnUnraisableSignalIsReportedByItsName) {
  store_.BlockChangeSignal();
  const ProgramOutcome set = Run(L"set --on --preamp 4");
  EXPECT_EQ(set.ExitCode, 1u);
  EXPECT_NE(set.Errors.find("the settings value was written, but the change signal could not be "
                            "raised: EQSettingsChanged: "),
            std::string::npos)
      << set.Errors;
  EXPECT_EQ(StoredValueBytes(), BytesOf(SettingsWith(true, 4, {})));
  EXPECT_EQ(Run(L"signal").ExitCode, 1u);
}

TEST_F(EqctlExe, SavesAndLoadsFilesNamedInAnyScript) {
  const fs::path file = folder_ / L"Réglages-Ωμέγα-日本-€.eq";
  StoreSettingsFromOtherProcess(SettingsWith(true, -5, {4, 0, 0, 0, 0, 0, 0, 0, 0, -4}));
  const ProgramOutcome save = Run(L"save " + Quoted(file));
  ASSERT_EQ(save.ExitCode, 0u) << save.Errors;
  std::string text = TextOf(file);
  ASSERT_NE(text.find("preamp = -5\n"), std::string::npos) << text;
  ASSERT_NE(text.find("band9 = -4"), std::string::npos) << text;

  text.replace(text.find("preamp = -5"), 11, "preamp = +7");
  WriteText(file, text);
  const ProgramOutcome load = Run(L"load " + Quoted(file));
  ASSERT_EQ(load.ExitCode, 0u) << load.Errors;
  EXPECT_EQ(StoredValueBytes(), BytesOf(SettingsWith(true, 7, {4, 0, 0, 0, 0, 0, 0, 0, 0, -4})));

  // Messages name such a file in UTF-8, also when they go to a pipe.
  const fs::path missing = folder_ / L"Нет-такого.eq";
  const ProgramOutcome refused = Run(L"load " + Quoted(missing));
  EXPECT_EQ(refused.ExitCode, 1u);
  EXPECT_NE(refused.Errors.find(Utf8(missing.wstring()) + ": cannot read"), std::string::npos)
      << refused.Errors;

  // Standard input is read as bytes: a CR LF pair and a Ctrl-Z stay.
  const std::string bytes("\x01\x00\x00\x00\r\n\x1a\x00\xff\r\x00", 11);
  ASSERT_EQ(Run(L"write-raw -", bytes).ExitCode, 0u);
  EXPECT_EQ(StoredValueBytes(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST_F(EqctlExe, ImportFitsACurveAndStoresIt) {
  const fs::path curve = folder_ / L"kurve-ä.txt";
  WriteText(curve, "GraphicEQ: 20 6; 200 6; 2000 -4; 20000 -4\n");
  StoreSettingsFromOtherProcess(SettingsWith(false, 0, {}));
  const std::vector<std::uint8_t> before = StoredValueBytes();

  const ProgramOutcome dryRun = Run(L"import --dry-run " + Quoted(curve));
  ASSERT_EQ(dryRun.ExitCode, 0u) << dryRun.Errors;
  EXPECT_NE(dryRun.Out.find("nothing stored"), std::string::npos) << dryRun.Out;
  EXPECT_EQ(StoredValueBytes(), before);

  const ProgramOutcome import = Run(L"import " + Quoted(curve));
  ASSERT_EQ(import.ExitCode, 0u) << import.Errors;
  EXPECT_NE(import.Out.find("stored, and the change signal raised"), std::string::npos);
  // The levels stored are the ones it printed as a command.
  const std::size_t command = import.Out.find("eqctl set --on --preamp ");
  ASSERT_NE(command, std::string::npos) << import.Out;
  const std::string line = import.Out.substr(command, import.Out.find('\n', command) - command);
  ASSERT_EQ(Run(L"delete").ExitCode, 0u);
  std::wstring arguments(line.begin() + 6, line.end());
  if (!arguments.empty() && arguments.back() == L'\r') arguments.pop_back();
  ASSERT_EQ(Run(arguments).ExitCode, 0u) << line;
  const std::vector<std::uint8_t> replayed = StoredValueBytes();
  ASSERT_EQ(Run(L"import " + Quoted(curve)).ExitCode, 0u);
  EXPECT_EQ(StoredValueBytes(), replayed);
  EQ_Settings stored{};
  std::memcpy(&stored, replayed.data(), sizeof stored);
  EXPECT_EQ(stored.Enabled, 1);
  EXPECT_GT(stored.BandDb[0], stored.BandDb[9]);  // lows up, highs down
}

TEST_F(EqctlExe, PlotReplacesTheFileWholeOrLeavesItAlone) {
  StoreSettingsFromOtherProcess(SettingsWith(true, 0, {6, 0, 0, 0, 0, 0, 0, 0, 0, -6}));
  const fs::path plot = folder_ / L"response.svg";
  WriteText(plot, "an older file, longer than nothing\n");
  const ProgramOutcome drawn = Run(L"plot -o " + Quoted(plot));
  ASSERT_EQ(drawn.ExitCode, 0u) << drawn.Errors;
  const std::string svg = TextOf(plot);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 80);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_EQ(svg.find("an older file"), std::string::npos);
  // No temporary file is left beside it.
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path());
  EXPECT_EQ(names, std::vector<fs::path>{plot});

  // A read-only file is refused and stays as it was.
  const fs::path readOnly = folder_ / L"read-only.svg";
  WriteText(readOnly, "kept\n");
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::remove);
  const ProgramOutcome refused = Run(L"plot -o " + Quoted(readOnly));
  EXPECT_EQ(refused.ExitCode, 1u);
  EXPECT_NE(refused.Errors.find("is not writable"), std::string::npos) << refused.Errors;
  EXPECT_EQ(TextOf(readOnly), "kept\n");

  // A device has nothing to replace: it is written as it is.
  EXPECT_EQ(Run(L"save NUL").ExitCode, 0u);
  const ProgramOutcome noFolder = Run(L"plot -o " + Quoted(folder_ / L"none" / L"x.svg"));
  EXPECT_EQ(noFolder.ExitCode, 1u);
  EXPECT_NE(noFolder.Errors.find("cannot write in its folder"), std::string::npos);
}

// The user's presets below %APPDATA%, which the test points into its own
// folder for the programs it starts.
TEST_F(EqctlExe, UserPresetsLiveBelowAppDataAndNamesWindowsWouldMisreadAreRefused) {
  const fs::path appData = folder_ / L"Roaming-\u00fc";
  const wchar_t* previous = _wgetenv(L"APPDATA");
  const std::wstring kept = previous != nullptr ? previous : L"";
  ASSERT_NE(SetEnvironmentVariableW(L"APPDATA", appData.c_str()), 0);
  const struct Restored {
    std::wstring Value;
    ~Restored() { SetEnvironmentVariableW(L"APPDATA", Value.empty() ? nullptr : Value.c_str()); }
  } restored{kept};

  const EQ_Settings evening = SettingsWith(true, -4, {6, 4, 2});
  StoreSettingsFromOtherProcess(evening);
  const ProgramOutcome saved = Run(L"preset --save Abend-\u03a9");
  ASSERT_EQ(saved.ExitCode, 0u) << saved.Errors;
  const fs::path file = appData / L"dizuvuzivaz" / L"presets" / L"Abend-\u03a9.eq";
  EXPECT_NE(TextOf(file).find("preamp = -4"), std::string::npos);
  StoreSettingsFromOtherProcess(SettingsWith(false, 0, {}));
  ASSERT_EQ(Run(L"preset aBEND-\u03a9").ExitCode, 0u);
  EXPECT_EQ(StoredValueBytes(), BytesOf(evening));
  const ProgramOutcome listed = Run(L"presets");
  EXPECT_NE(listed.Out.find(Utf8(L"Abend-\u03a9") + "       user      preamp  -4"),
            std::string::npos)
      << listed.Out;

  // A device, a stream of another file, a name Windows would cut, a way out.
  HeldSignal signal;
  for (const std::wstring name : {L"CON", L"nul.txt", L"Com1", L"lpt9 .x", L"a:b", L"what?",
                                  L"trailing.", L"\"trailing \"", L"..\\up"}) {
    SCOPED_TRACE(Utf8(name));
    const ProgramOutcome refused = Run(L"preset --save " + name);
    EXPECT_EQ(refused.ExitCode, 2u) << refused.Errors;
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(appData),
                            fs::recursive_directory_iterator()),
              3);  // dizuvuzivaz, presets and the one preset
    EXPECT_EQ(StoredValueBytes(), BytesOf(evening));
    EXPECT_FALSE(signal.Raised());
  }
  ASSERT_EQ(Run(L"preset --delete ABEND-\u03a9").ExitCode, 0u);
  EXPECT_FALSE(fs::exists(file));
}

// The headroom's choice as on Linux: flat bands get +6 dB, which undoes the
// output stage's halving.
TEST_F(EqctlExe, SetAutoPreampChoosesTheLargestPreampThatCannotClip) {
  StoreSettingsFromOtherProcess(SettingsWith(true, -9, {}));
  const ProgramOutcome chosen = Run(L"set --auto-preamp");
  ASSERT_EQ(chosen.ExitCode, 0u) << chosen.Errors;
  EXPECT_NE(chosen.Out.find("--auto-preamp: preamp +6 dB, the largest"), std::string::npos)
      << chosen.Out;
  EXPECT_EQ(StoredValueBytes(), BytesOf(SettingsWith(true, 6, {})));
}

// One request on a connection of its own; the answer's status and body.
struct HttpAnswer {
  int Status = 0;
  std::string Body;
};
HttpAnswer Ask(int port, const std::string& request) {
  HttpAnswer answer;
  const SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      send(connection, request.data(), static_cast<int>(request.size()), 0) !=
          static_cast<int>(request.size())) {
    closesocket(connection);
    return answer;
  }
  std::string text;
  char chunk[4096];
  for (int got = 0; (got = recv(connection, chunk, sizeof chunk, 0)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  closesocket(connection);
  if (text.rfind("HTTP/1.1 ", 0) == 0) answer.Status = std::atoi(text.c_str() + 9);
  const std::size_t body = text.find("\r\n\r\n");
  if (body != std::string::npos) answer.Body = text.substr(body + 4);
  return answer;
}

TEST_F(EqctlExe, UiServesLoopbackWithItsTokenAndHostAndOriginRules) {
  WSADATA winsock{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
  StoreSettingsFromOtherProcess(SettingsWith(true, 0, {}));
  const PipedWriter ui = StartWithPipes(PathBesideThisProgram(L"eqctl.exe"), L"ui --port 0");
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (line.find('\n') == std::string::npos && ReadFile(ui.Output, &c, 1, &got, nullptr) != 0 &&
         got == 1) {
    line += c;
  }
  const std::string start = "eqctl: the settings page is at http://127.0.0.1:";
  ASSERT_EQ(line.rfind(start, 0), 0u) << line;
  const int port = std::atoi(line.c_str() + start.size());
  const std::size_t tokenAt = line.find("/?token=") + 8;
  const std::string token = line.substr(tokenAt, 64);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const auto get = [&](const std::string& target, const std::string& headers) {
    return Ask(port, "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
  };
  const auto post = [&](const std::string& headers, const std::string& body) {
    return Ask(port, "POST /api/settings HTTP/1.1\r\n" + headers +
                         "Content-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
  HeldSignal signal;

  EXPECT_EQ(get("/?token=" + token, host).Status, 200);
  EXPECT_NE(get("/?token=" + token, host).Body.find("<html"), std::string::npos);
  EXPECT_EQ(get("/", host).Status, 403);
  std::string wrongToken = token;
  wrongToken.back() = wrongToken.back() == '0' ? '1' : '0';
  EXPECT_EQ(get("/?token=" + wrongToken, host).Status, 403);
  EXPECT_EQ(
      get("/?token=" + token, "Host: elsewhere.example:" + std::to_string(port) + "\r\n").Status,
      403);
  const std::string change = R"({"band":1,"level":7})";
  const std::string tokenHeader = "X-EQ-Token: " + token + "\r\n";
  EXPECT_EQ(post(host, change).Status, 403);
  EXPECT_EQ(post(host + tokenHeader + "Origin: http://elsewhere.example\r\n", change).Status, 403);
  EXPECT_EQ(StoredValueBytes(), BytesOf(SettingsWith(true, 0, {})));
  EXPECT_FALSE(signal.Raised());

  const HttpAnswer changed = post(
      host + tokenHeader + "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n", change);
  EXPECT_EQ(changed.Status, 200) << changed.Body;
  EXPECT_EQ(StoredValueBytes(), BytesOf(SettingsWith(true, 0, {0, 7})));
  EXPECT_TRUE(signal.Raised());

  // A second page on the same port is refused rather than sharing it.
  const ProgramOutcome second = Run(L"ui --port " + std::to_wstring(port));
  EXPECT_EQ(second.ExitCode, 1u);
  EXPECT_NE(second.Errors.find("address in use"), std::string::npos) << second.Errors;

  TerminateProcess(ui.Process, 0);
  DWORD status = 0;
  FinishChild(ui.Process, status);
  CloseHandle(ui.Input);
  CloseHandle(ui.Output);
  WSACleanup();
}

// The package's own eqctl.exe, unpacked from its ZIP into a folder with
// nothing else of the build, runs in this fresh prefix; so does a C host
// built against the package's headers and import library.
TEST(EqctlPackage, RunsFromTheUnpackedPackageAndServesAHost) {
  const wchar_t* package = _wgetenv(L"EQ_PACKAGE_DIR");
  const wchar_t* host = _wgetenv(L"EQ_PACKAGE_HOST");
  if (package == nullptr || host == nullptr) GTEST_SKIP() << "no unpacked package given";
  FreshStore store;
  const ProgramOutcome built = RunCapturing(host, L"");
  EXPECT_EQ(built.ExitCode, 0u) << built.Errors;
  EXPECT_NE(built.Out.find("every call answered as expected"), std::string::npos) << built.Out;

  const std::wstring eqctl = std::wstring(package) + L"\\bin\\eqctl.exe";
  const ProgramOutcome presets = RunCapturing(eqctl, L"presets");
  EXPECT_EQ(presets.ExitCode, 0u) << presets.Errors;
  EXPECT_NE(presets.Out.find("rock"), std::string::npos);
  EXPECT_EQ(RunCapturing(eqctl, L"preset rock").ExitCode, 0u);
  EXPECT_EQ(StoredValueBytes(), BytesOf(SettingsWith(true, -2, {5, 3, -1, -3, -1, 2, 4, 4, 3, 3})));
}

}  // namespace
