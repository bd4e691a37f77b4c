// Who may use eqctl's settings page. The page changes a person's settings,
// so every request must show the random token that eqctl printed with the
// page's address (other users of the machine reach 127.0.0.1 too), must
// name this server in its Host header (a foreign name is a page that had its
// name rebound to 127.0.0.1), and a change must come from the page itself,
// with the token in a header that other pages cannot send without asking
// first, and no other origin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace eqctl {

// 32 bytes from the system's random source, as 64 hexadecimal digits; ""
// when the source cannot be read, with `problem` saying why.
std::string NewToken(std::string* problem);

// The Host header values that name this server: each of `hosts` (the names
// and addresses that reach it, as a URL names them) at `port`.
std::vector<std::string> AllowedHosts(const std::vector<std::string>& hosts, int port);

struct RequestFacts {
  std::string_view Method;       // "GET", "POST", ...
  std::string_view Host;         // the Host header, "" when absent
  std::string_view QueryToken;   // the token query parameter, "" when absent
  std::string_view HeaderToken;  // the X-EQ-Token header, "" when absent
  std::string_view Origin;       // the Origin header, "" when absent
  std::string_view FetchSite;    // the Sec-Fetch-Site header, "" when absent
};

// "" when the request may be answered; otherwise why it is refused (403).
// GET and HEAD take the token from the query or the header; anything else
// changes the settings and needs the header, and an Origin, when the
// browser sends one, of this server.
std::string RefusalOf(const RequestFacts& request, std::string_view token,
                      const std::vector<std::string>& allowedHosts);

}  // namespace eqctl
