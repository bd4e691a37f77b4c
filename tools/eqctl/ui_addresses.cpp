#include "ui_addresses.h"

#include <algorithm>
#include <cstring>

#include "ui_system.h"

namespace eqctl {
namespace {

// The longest host name DNS allows.
constexpr std::size_t kLongestHostName = 255;

// The address of `socketAddress` as text; "" for another family.
std::string NumericOf(const sockaddr* socketAddress) {
  char text[INET6_ADDRSTRLEN] = "";
  if (socketAddress->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr, text,
              sizeof text);
  } else if (socketAddress->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(socketAddress)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

bool IsLinkLocal(const sockaddr* socketAddress) {
  if (socketAddress->sa_family != AF_INET6) return false;
  const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(socketAddress)->sin6_addr;
  return IN6_IS_ADDR_LINKLOCAL(&address);
}

// Every address of a 127.0.0.0/8 network reaches a wildcard listener,
// though the loopback interface names only 127.0.0.1.
bool IsLoopbackNetwork(const std::string& numeric) {
  return numeric.rfind("127.", 0) == 0;
}

std::string UrlHost(const std::string& numeric) {
  return numeric.find(':') == std::string::npos ? numeric : "[" + numeric + "]";
}

void AddOnce(std::vector<std::string>* hosts, const std::string& host) {
  if (std::find(hosts->begin(), hosts->end(), host) == hosts->end()) hosts->push_back(host);
}

// The addresses of the machine's interfaces that a wildcard listener of
// this family answers on.
std::vector<std::string> ReachableInterfaceAddresses(bool ipv6) {
  std::vector<std::string> addresses;
  for (const sockaddr_storage& stored : InterfaceAddresses()) {
    const auto* socketAddress = reinterpret_cast<const sockaddr*>(&stored);
    if (IsLinkLocal(socketAddress)) continue;
    if (socketAddress->sa_family != AF_INET && !(ipv6 && socketAddress->sa_family == AF_INET6)) {
      continue;
    }
    const std::string numeric = NumericOf(socketAddress);
    if (!numeric.empty()) addresses.push_back(numeric);
  }
  return addresses;
}

// The machine's host name and its canonical name, each with the addresses
// it resolves to.
struct HostName {
  std::string Name;
  std::vector<std::string> Addresses;
};
std::vector<HostName> MachineNames() {
  char name[kLongestHostName + 1] = "";
  if (gethostname(name, sizeof name) != 0 || name[0] == '\0') return {};
  name[kLongestHostName] = '\0';
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  std::vector<HostName> names = {{name, {}}};
  if (found->ai_canonname != nullptr && std::strcmp(found->ai_canonname, name) != 0) {
    names.push_back({found->ai_canonname, {}});
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const std::string numeric = NumericOf(entry->ai_addr);
    for (HostName& hostName : names) hostName.Addresses.push_back(numeric);
  }
  freeaddrinfo(found);
  return names;
}

}  // namespace

std::string ResolveListenAddress(const std::string& text, ListenAddress* address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(text.c_str(), nullptr, &hints, &found); error != 0) {
    const std::string why = ResolverErrorText(error);
    return error == EAI_NONAME ? "no such address or host name (" + why + ")" : why;
  }
  address->Numeric = NumericOf(found->ai_addr);
  address->IPv6 = found->ai_family == AF_INET6;
  if (found->ai_family == AF_INET) {
    address->Wildcard =
        reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_ANY);
  } else if (found->ai_family == AF_INET6) {
    const in6_addr& bound = reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr;
    address->Wildcard = IN6_IS_ADDR_UNSPECIFIED(&bound);
  }
  freeaddrinfo(found);
  return address->Numeric.empty() ? "names no IPv4 or IPv6 address" : "";
}

std::vector<std::string> HostsReaching(const ListenAddress& address) {
  std::vector<std::string> numeric;
  if (address.Wildcard) {
    numeric.push_back("127.0.0.1");
    for (const std::string& each : ReachableInterfaceAddresses(address.IPv6)) {
      if (std::find(numeric.begin(), numeric.end(), each) == numeric.end()) numeric.push_back(each);
    }
  } else {
    numeric.push_back(address.Numeric);
  }
  std::vector<std::string> hosts;
  for (const std::string& each : numeric) hosts.push_back(UrlHost(each));
  const bool loopback = std::find(numeric.begin(), numeric.end(), "127.0.0.1") != numeric.end() ||
                        std::find(numeric.begin(), numeric.end(), "::1") != numeric.end();
  if (loopback) AddOnce(&hosts, "localhost");
  // The default needs no name, and a look-up could wait on a name server.
  if (!address.Wildcard && address.Numeric == "127.0.0.1") return hosts;
  for (const HostName& name : MachineNames()) {
    const bool reaches =
        std::any_of(name.Addresses.begin(), name.Addresses.end(), [&](const std::string& resolved) {
          return std::find(numeric.begin(), numeric.end(), resolved) != numeric.end() ||
                 (address.Wildcard && IsLoopbackNetwork(resolved));
        });
    if (reaches) AddOnce(&hosts, name.Name);
  }
  return hosts;
}

}  // namespace eqctl
