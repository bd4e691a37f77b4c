// The settings program's side when writing goes wrong: the real eqctl run as
// a process of its own against a temporary store. It must never lose the
// stored value: a write that fails leaves the previous value byte for byte
// and no temporary file, nothing is written through a link, and the new
// value is flushed, with its folder, before the signal says it is there.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "programs.h"
#include "settings_writer.h"
#include "temp_store.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

// A value no command below would write: what must survive a failed change.
EQ_Settings PreviousSettings() {
  EQ_Settings settings = FlatSettings(-3, 2);
  settings.BandDb[7] = -9;
  settings.Reserved = 0x12345678;
  return settings;
}

class WriterFaults : public testing::Test {
 protected:
  void SetUp() override {
    const EQ_Settings previous = PreviousSettings();
    ASSERT_EQ(settings_writer::WriteSettingsValue(&previous, sizeof previous), 0);
    WriteFile(Path("settings.eq"), Text("equalizer = on\npreamp = 5\nband0 = 1\nband1 = 1\n"
                                        "band2 = 1\nband3 = 1\nband4 = 1\nband5 = 1\n"
                                        "band6 = 1\nband7 = 1\nband8 = 1\nband9 = 1\n"));
    WriteFile(Path("raw.bin"), BytesOf(FlatSettings(5)));
  }

  static std::vector<std::uint8_t> Text(const std::string& text) {
    return {text.begin(), text.end()};
  }
  std::string Path(const std::string& name) const { return store_.Home() + "/" + name; }

  ProgramResult Eqctl(std::vector<std::string> arguments, const Launch& launch = {}) {
    arguments.insert(arguments.begin(), ToolPath("eqctl"));
    return RunProgram(arguments, "", 60, launch);
  }

  // Every command that writes the value.
  std::vector<std::vector<std::string>> Changes() const {
    return {{"set", "--preamp", "5"},
            {"preset", "rock"},
            {"load", Path("settings.eq")},
            {"write-raw", Path("raw.bin")}};
  }

  std::set<std::string> KeyFolderNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(store_.KeyDirectory())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  bool Raised() const {
    return fs::exists(store_.EventPath()) &&
           ReadFile(store_.EventPath()) != std::vector<std::uint8_t>{0, 0, 0, 0};
  }

  TempStore store_;
};

TEST_F(WriterFaults, AFailedWriteLeavesThePreviousValueAndNoTemporaryFile) {
  const std::set<std::string> expectedNames = {EQ_SETTINGS_VALUE, ".EQSettings.lock"};
  // No byte at all, or a part of the record before the write fails.
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{20}}) {
    for (const std::vector<std::string>& change : Changes()) {
      SCOPED_TRACE(change[0] + " with files limited to " + std::to_string(limit) + " bytes");
      Launch limited;
      limited.FileSizeLimit = limit;
      const ProgramResult result = Eqctl(change, limited);
      EXPECT_EQ(result.Status, 1);
      // The message names the file that could not be written: the new
      // copy beside the value, not the value, which is left as it was.
      const std::string start =
          "cannot write the settings value: " + store_.KeyDirectory() + "/." EQ_SETTINGS_VALUE ".";
      const std::string end = std::string(".tmp: ") + std::strerror(EFBIG);
      const std::size_t at = result.Err.find(start);
      EXPECT_NE(at, std::string::npos) << result.Err;
      EXPECT_NE(result.Err.find(end, at), std::string::npos) << result.Err;
      EXPECT_EQ(ReadFile(store_.ValuePath()), BytesOf(PreviousSettings()));
      EXPECT_EQ(KeyFolderNames(), expectedNames);
      EXPECT_FALSE(Raised());
    }
  }
  // Without the limit the same commands write, so the limit was the cause.
  for (const std::vector<std::string>& change : Changes()) {
    const EQ_Settings previous = PreviousSettings();
    ASSERT_EQ(settings_writer::WriteSettingsValue(&previous, sizeof previous), 0);
    const ProgramResult result = Eqctl(change);
    EXPECT_EQ(result.Status, 0) << change[0] << ": " << result.Err;
    EXPECT_NE(ReadFile(store_.ValuePath()), BytesOf(PreviousSettings())) << change[0];
  }
}

// A crashed settings program may leave its temporary files behind, and in a
// container the next one often gets the same process id: leftover files
// named after that id, as a writer naming them after its own would, stop no
// change, and are never removed by a process that did not make them. The
// shell makes them under its own id, then becomes eqctl with that id; under
// unshare, as the first process of a new namespace, with id 1.
TEST_F(WriterFaults, LeftoverTemporaryFilesNamedAfterTheSameProcessIdStopNoChange) {
  const std::string script =
      "for n in 0 1 2 3 4 5 6 7; do echo leftover > \"$0/.EQSettings.$$.$n.tmp\"; done; "
      "exec \"$@\"";
  std::vector<std::vector<std::string>> wrappers = {{"/bin/sh", "-c", script}};
  // A new process-id namespace needs privileges, or a user namespace to have them in.
  for (const std::vector<std::string>& unshare :
       {std::vector<std::string>{"/usr/bin/unshare", "-pf"},
        std::vector<std::string>{"/usr/bin/unshare", "-rpf"}}) {
    std::vector<std::string> probe = unshare;
    probe.push_back("/bin/true");
    if (access(unshare[0].c_str(), X_OK) == 0 && RunProgram(probe).Status == 0) {
      std::vector<std::string> wrapper = unshare;
      wrapper.insert(wrapper.end(), {"/bin/sh", "-c", script});
      wrappers.push_back(wrapper);
      break;
    }
  }
  if (wrappers.size() == 1) std::cout << "[ NOTE ] no unshare here; leftovers of this id only\n";

  for (const std::vector<std::string>& wrapper : wrappers) {
    for (const std::vector<std::string>& change : Changes()) {
      SCOPED_TRACE(wrapper[0] + " " + change[0]);
      for (const std::string& name : KeyFolderNames()) {
        if (name.find(".tmp") != std::string::npos) fs::remove(store_.KeyDirectory() + "/" + name);
      }
      const EQ_Settings previous = PreviousSettings();
      ASSERT_EQ(settings_writer::WriteSettingsValue(&previous, sizeof previous), 0);
      if (fs::exists(store_.EventPath())) WriteFile(store_.EventPath(), {0, 0, 0, 0});
      std::vector<std::string> command = wrapper;
      command.insert(command.end(), {store_.KeyDirectory(), ToolPath("eqctl")});
      command.insert(command.end(), change.begin(), change.end());
      const ProgramResult result = RunProgram(command);
      EXPECT_EQ(result.Status, 0) << result.Err;
      EXPECT_NE(ReadFile(store_.ValuePath()), BytesOf(PreviousSettings()));
      EXPECT_TRUE(Raised());
      std::size_t leftovers = 0;
      for (const std::string& name : KeyFolderNames()) {
        if (name.find(".tmp") == std::string::npos) continue;
        ++leftovers;
        EXPECT_EQ(ReadFile(store_.KeyDirectory() + "/" + name), Text("leftover\n")) << name;
      }
      EXPECT_EQ(leftovers, 8u) << "the leftovers are kept, and nothing of eqctl's own is left";
    }
  }
}

TEST_F(WriterFaults, TheWriterLibraryReportsAFailedWriteAndKeepsThePreviousValue) {
  const int status = RunInOtherProcess([] {
    const rlimit limit{20, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    signal(SIGXFSZ, SIG_IGN);
    const EQ_Settings settings = FlatSettings(5);
    return settings_writer::WriteSettingsValue(&settings, sizeof settings);
  });
  EXPECT_EQ(status, EFBIG);
  EXPECT_EQ(ReadFile(store_.ValuePath()), BytesOf(PreviousSettings()));
  EXPECT_EQ(KeyFolderNames(), std::set<std::string>{EQ_SETTINGS_VALUE});
}

TEST_F(WriterFaults, ADanglingLinkAsTheValueIsNeverWrittenThrough) {
  const std::string target = Path("nowhere");
  const auto makeLink = [&] {
    fs::remove(store_.ValuePath());
    ASSERT_EQ(symlink(target.c_str(), store_.ValuePath().c_str()), 0);
  };
  // A change reads the value it starts from, and refuses a link.
  for (const std::vector<std::string>& change : Changes()) {
    if (change[0] == "write-raw") continue;
    SCOPED_TRACE(change[0]);
    makeLink();
    const ProgramResult result = Eqctl(change);
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Err.find(store_.ValuePath() + " is a symbolic link"), std::string::npos)
        << result.Err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(store_.ValuePath())));
    EXPECT_EQ(fs::read_symlink(store_.ValuePath()), target);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_FALSE(Raised());
  }
  // write-raw starts from nothing: it replaces the link itself, and delete
  // removes it; neither creates what it names.
  makeLink();
  const ProgramResult raw = Eqctl({"write-raw", Path("raw.bin")});
  EXPECT_EQ(raw.Status, 0) << raw.Err;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store_.ValuePath())));
  EXPECT_EQ(ReadFile(store_.ValuePath()), BytesOf(FlatSettings(5)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  makeLink();
  EXPECT_EQ(Eqctl({"delete"}).Status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(store_.ValuePath())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

// The order of the system calls, as strace sees them: the new value's file
// is written and flushed before the rename, and its folder after it, all
// before the raise that tells the engine to read it.
TEST_F(WriterFaults, TheValueAndItsFolderAreFlushedBeforeTheSignalIsRaised) {
  ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "strace is missing (scripts/setup-machine)";
  const std::string trace = Path("trace");
  for (const std::vector<std::string>& change : Changes()) {
    SCOPED_TRACE(change[0]);
    std::vector<std::string> command = {"/usr/bin/strace", "-f", "-y", "-qq", "-o", trace, "-e",
                                        "trace=write,pwrite64,fsync,fdatasync,rename,renameat,"
                                        "renameat2",
                                        // The leak check of a sanitizer build cannot run traced.
                                        "-E", "ASAN_OPTIONS=detect_leaks=0", ToolPath("eqctl")};
    command.insert(command.end(), change.begin(), change.end());
    const ProgramResult result = RunProgram(command);
    ASSERT_EQ(result.Status, 0) << result.Err;

    // A traced call: "PID NAME(FD<PATH>, ...) = RESULT", each descriptor
    // shown with the real path of what it has open.
    const std::string key = fs::canonical(store_.KeyDirectory()).string();
    const std::string event = fs::canonical(store_.EventPath()).string();
    const std::string temporary = "<" + key + "/." EQ_SETTINGS_VALUE ".";
    const auto has = [](const std::string& line, const std::string& text) {
      return line.find(text) != std::string::npos;
    };
    const auto ends = [](const std::string& line, const std::string& text) {
      return line.size() >= text.size() &&
             line.compare(line.size() - text.size(), text.size(), text) == 0;
    };
    const auto flush = [&](const std::string& line) {
      return has(line, " fsync(") || has(line, " fdatasync(");
    };
    // A step that must not happen before the steps above it is looked for
    // from the first line; the others after the step before.
    const struct {
      const char* what;
      bool notBefore;
      std::function<bool(const std::string&)> matches;
    } steps[] = {
        {"the new value written", false,
         [&](const std::string& line) {
           return has(line, " write(") && has(line, temporary) && has(line, ".tmp>, ") &&
                  ends(line, " = 56");
         }},
        {"the new value flushed", false,
         [&](const std::string& line) {
           return flush(line) && has(line, temporary) && ends(line, ".tmp>) = 0");
         }},
        {"the rename", true,
         [&](const std::string& line) {
           return has(line, " rename") && has(line, ".tmp\", ") &&
                  has(line, "\"" EQ_SETTINGS_VALUE "\"") && ends(line, ") = 0");
         }},
        {"its folder flushed", false,
         [&](const std::string& line) { return flush(line) && ends(line, "<" + key + ">) = 0"); }},
        {"the raise", true,
         [&](const std::string& line) {
           return has(line, " pwrite64(") && has(line, "<" + event + ">, ") && ends(line, ") = 4");
         }},
    };
    std::vector<std::string> lines;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t next = 0;  // the line after the step before
    for (const auto& step : steps) {
      std::size_t at = step.notBefore ? 0 : next;
      while (at < lines.size() && !step.matches(lines[at])) ++at;
      ASSERT_LT(at, lines.size()) << step.what << " is missing";
      EXPECT_GE(at, next) << step.what << " comes too early";
      next = at + 1;
    }
  }
}

}  // namespace
