// The soak's settings program on POSIX: a forked child with two pipes, the
// log to this process and one whose closing tells it to stop.
#include "soak_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "settings_writer.h"
#include "soak_records.h"

namespace test_support {
namespace {

// Exit statuses of the child, each naming its failed step.
int WriteUntilStopped(int log, int stop, std::uint32_t seed) {
  std::mt19937 random(seed);
  for (;;) {
    pollfd stopped{stop, POLLIN, 0};
    if (poll(&stopped, 1, 0) != 0) return 0;
    const EQ_Settings settings = RandomSettings(random);
    if (write(log, &settings, sizeof settings) != static_cast<ssize_t>(sizeof settings)) return 10;
    if (settings_writer::WriteSettingsValue(&settings, sizeof settings) != 0) return 11;
    if (settings_writer::RaiseChangeSignal() != 0) return 12;
  }
}

}  // namespace

struct SoakWriter::Process {
  pid_t child = -1;
  int log = -1;   // read end
  int stop = -1;  // write end
};

SoakWriter::SoakWriter(std::uint32_t seed) : process_(std::make_unique<Process>()) {
  int log[2], stop[2];
  if (pipe2(log, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  process_->child = fork();
  if (process_->child < 0) throw std::runtime_error("fork");
  if (process_->child == 0) {
    close(log[0]);
    close(stop[1]);
    _exit(WriteUntilStopped(log[1], stop[0], seed));
  }
  close(log[1]);
  close(stop[0]);
  process_->log = log[0];
  process_->stop = stop[1];
  fcntl(process_->log, F_SETFL, O_NONBLOCK);
}

SoakWriter::~SoakWriter() {
  if (process_->child > 0) {
    std::vector<EQ_Settings> ignored;
    Stop(ignored);
  }
}

void SoakWriter::Take(std::vector<EQ_Settings>& written) {
  char chunk[sizeof(EQ_Settings) * 64];
  for (ssize_t got; (got = read(process_->log, chunk, sizeof chunk)) > 0;) {
    AppendLoggedRecords(partial_, chunk, static_cast<std::size_t>(got), written);
  }
}

bool SoakWriter::Stop(std::vector<EQ_Settings>& written) {
  if (process_->child <= 0) return false;
  close(process_->stop);
  // It may be waiting to log: read the log to its end.
  fcntl(process_->log, F_SETFL, 0);
  Take(written);
  close(process_->log);
  int status = 0;
  const bool waited = waitpid(process_->child, &status, 0) == process_->child;
  process_->child = -1;
  return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test_support
