// Where eqctl's settings page listens, and the names by which a browser
// reaches it there: the URLs that eqctl prints and the only names that the
// page accepts in a request's Host header.
#pragma once

#include <string>
#include <vector>

namespace eqctl {

struct ListenAddress {
  std::string Numeric;    // the address to bind: 127.0.0.1, ::, 192.0.2.7
  bool IPv6 = false;      // also the IPv4 addresses when Wildcard: the server takes both
  bool Wildcard = false;  // every address of the machine (0.0.0.0 or ::)
};

// `text`, a numeric address or a name, as the address to listen on (its
// first address, as the resolver orders them); "" when done, otherwise the
// resolver's reason that it names none.
std::string ResolveListenAddress(const std::string& text, ListenAddress* address);

// The hosts, as a URL names them (IPv6 in brackets), that reach a server
// listening on `address`: the address itself, or for a wildcard 127.0.0.1
// first and then every address of the machine's interfaces (not IPv6
// link-local ones, which a URL cannot name); localhost when 127.0.0.1 is
// among them; and the machine's host name where it resolves to one of
// them. For 127.0.0.1, the default, nothing is looked up.
std::vector<std::string> HostsReaching(const ListenAddress& address);

}  // namespace eqctl
