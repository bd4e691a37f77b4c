// eqctl's page on POSIX: the stop signals taken by one thread of its own,
// errno, and the interfaces from getifaddrs.
#include "ui_system.h"

#include <ifaddrs.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace eqctl {

struct StopRequests::Waiter {
  sigset_t signals{};
  std::thread thread;
  std::atomic<bool> asked = false;
};

StopRequests::StopRequests() : waiter_(std::make_unique<Waiter>()) {
  // Handled by one thread of our own, not by whichever thread they reach.
  sigemptyset(&waiter_->signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&waiter_->signals, signal);
  pthread_sigmask(SIG_BLOCK, &waiter_->signals, nullptr);
}

StopRequests::~StopRequests() {
  Finish();
}

void StopRequests::Start(std::function<void()> stop) {
  Waiter* waiter = waiter_.get();
  waiter->thread = std::thread([waiter, stop = std::move(stop)] {
    int signal = 0;
    sigwait(&waiter->signals, &signal);
    waiter->asked = true;
    stop();
  });
}

bool StopRequests::Finish() {
  if (waiter_->thread.joinable()) {
    // The waiter is woken by a signal of its own when no one asked.
    const bool asked = waiter_->asked;
    if (!asked) pthread_kill(waiter_->thread.native_handle(), SIGTERM);
    waiter_->thread.join();
    waiter_->asked = asked;
  }
  return waiter_->asked;
}

int ListenSocketOption() {
  return SO_REUSEADDR;
}

void ClearSocketFailure() {
  errno = 0;
}

SocketFailure LastSocketFailure() {
  const int error = errno;
  SocketFailure failure;
  failure.AddressInUse = error == EADDRINUSE;
  failure.AddressNotAvailable = error == EADDRNOTAVAIL;
  if (error != 0) failure.Text = std::strerror(error);
  return failure;
}

std::string ResolverErrorText(int error) {
  return error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error);
}

std::vector<sockaddr_storage> InterfaceAddresses() {
  std::vector<sockaddr_storage> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* address = entry->ifa_addr;
    if (address == nullptr) continue;
    const std::size_t size = address->sa_family == AF_INET    ? sizeof(sockaddr_in)
                             : address->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                              : 0;
    if (size == 0) continue;
    sockaddr_storage stored{};
    std::memcpy(&stored, address, size);
    addresses.push_back(stored);
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace eqctl
