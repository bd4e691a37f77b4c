// eqctl's page on Windows: the console's control events, Winsock's errors
// and the adapters' addresses.
#include "ui_system.h"

#include <windows.h>
// After winsock2.h and windows.h, which it needs.
#include <iphlpapi.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "system.h"

namespace eqctl {
namespace {

struct ConsoleStop {
  std::function<void()> stop;
  std::atomic<bool> asked = false;
};

// The console calls its handlers with no context, so the one that waits is
// known to them here; the lock keeps it alive while a handler uses it.
std::mutex waitingLock;
ConsoleStop* waiting = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  std::lock_guard<std::mutex> held(waitingLock);
  if (waiting == nullptr) return FALSE;
  if (!waiting->asked.exchange(true)) waiting->stop();
  return TRUE;
}

}  // namespace

struct StopRequests::Waiter : ConsoleStop {};

StopRequests::StopRequests() : waiter_(std::make_unique<Waiter>()) {}

StopRequests::~StopRequests() {
  Finish();
}

void StopRequests::Start(std::function<void()> stop) {
  {
    std::lock_guard<std::mutex> held(waitingLock);
    waiter_->stop = std::move(stop);
    waiting = waiter_.get();
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequests::Finish() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard<std::mutex> held(waitingLock);
  if (waiting == waiter_.get()) waiting = nullptr;
  return waiter_->asked;
}

int ListenSocketOption() {
  return SO_EXCLUSIVEADDRUSE;
}

void ClearSocketFailure() {
  WSASetLastError(0);
}

SocketFailure LastSocketFailure() {
  const int error = WSAGetLastError();
  SocketFailure failure;
  failure.AddressInUse = error == WSAEADDRINUSE;
  failure.AddressNotAvailable = error == WSAEADDRNOTAVAIL;
  if (error != 0) failure.Text = eq_tools::SystemErrorText(error);
  return failure;
}

std::string ResolverErrorText(int error) {
  return eq_tools::SystemErrorText(error);
}

std::vector<sockaddr_storage> InterfaceAddresses() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<sockaddr_storage> addresses;
  std::vector<unsigned char> buffer(16384);
  ULONG size = static_cast<ULONG>(buffer.size());
  auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ULONG result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, adapters, &size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    buffer.resize(size);
    adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, adapters, &size);
  }
  if (result != NO_ERROR) return addresses;
  for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr;
       adapter = adapter->Next) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
      const SOCKET_ADDRESS& address = unicast->Address;
      if (address.lpSockaddr == nullptr || address.iSockaddrLength <= 0 ||
          static_cast<std::size_t>(address.iSockaddrLength) > sizeof(sockaddr_storage)) {
        continue;
      }
      sockaddr_storage stored{};
      std::memcpy(&stored, address.lpSockaddr, static_cast<std::size_t>(address.iSockaddrLength));
      addresses.push_back(stored);
    }
  }
  return addresses;
}

}  // namespace eqctl
