// What eqctl's page needs from the system that POSIX and Windows give in
// different ways (posix/ui_system.cpp, win32/ui_system.cpp): the socket
// headers, the end of the page when the user asks, the listening socket's
// option and failures, the machine's interface addresses and the resolver's
// words.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace eqctl {

// Ends the page when the user asks: SIGINT, SIGTERM or SIGHUP on POSIX;
// Ctrl-C, Ctrl-Break or the console closing on Windows.
class StopRequests {
 public:
  // Made before the server starts its threads: on POSIX the signals are
  // then blocked in every thread but the one that waits for them.
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // From now on, calls `stop` once, from another thread, when the user asks.
  void Start(std::function<void()> stop);
  // Stops waiting for the user; true when the user asked.
  bool Finish();

 private:
  struct Waiter;
  std::unique_ptr<Waiter> waiter_;
};

// The option the listening socket gets before it binds, so that a second
// eqctl ui on the same port is refused rather than sharing the requests:
// SO_REUSEADDR on POSIX (which still lets a restarted page take a port whose
// old connections are closing), SO_EXCLUSIVEADDRUSE on Windows (where
// SO_REUSEADDR would let another program take a port in use).
int ListenSocketOption();

// Why the last socket call failed: errno on POSIX, WSAGetLastError() on
// Windows.
struct SocketFailure {
  bool AddressInUse = false;
  bool AddressNotAvailable = false;
  std::string Text;  // "" when the system gave no reason
};
void ClearSocketFailure();
SocketFailure LastSocketFailure();

// The resolver's reason for `error`, a result of getaddrinfo.
std::string ResolverErrorText(int error);

// The addresses of the machine's interfaces, of every family, as the system
// lists them.
std::vector<sockaddr_storage> InterfaceAddresses();

}  // namespace eqctl
