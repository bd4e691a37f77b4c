#include "ui_guard.h"

#include <algorithm>
#include <cstdint>

#include "system.h"
#include "text_lines.h"

namespace eqctl {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return eq_tools::Lowercase(std::string(a)) == eq_tools::Lowercase(std::string(b));
}

// The same time whatever the text, so that no one learns the token a digit
// at a time by timing refusals.
bool SameToken(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^
                                        static_cast<unsigned char>(token[i]));
  }
  return difference == 0;
}

}  // namespace

std::string NewToken(std::string* problem) {
  std::uint8_t bytes[32];
  if (std::string why = eq_tools::SystemRandomBytes(bytes, sizeof bytes); !why.empty()) {
    *problem = why;
    return "";
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t byte : bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 15];
  }
  return token;
}

std::vector<std::string> AllowedHosts(const std::vector<std::string>& hosts, int port) {
  std::vector<std::string> allowed;
  for (const std::string& host : hosts) allowed.push_back(host + ":" + std::to_string(port));
  return allowed;
}

std::string RefusalOf(const RequestFacts& request, std::string_view token,
                      const std::vector<std::string>& allowedHosts) {
  const bool hostAllowed =
      std::any_of(allowedHosts.begin(), allowedHosts.end(),
                  [&](const std::string& host) { return EqualIgnoringCase(request.Host, host); });
  if (!hostAllowed) return "the Host header does not name this server";
  const bool reads = request.Method == "GET" || request.Method == "HEAD";
  if (reads) {
    if (!SameToken(request.QueryToken, token) && !SameToken(request.HeaderToken, token)) {
      return "no valid token";
    }
    return "";
  }
  if (!SameToken(request.HeaderToken, token)) return "a change needs the token in X-EQ-Token";
  if (!request.Origin.empty() &&
      !EqualIgnoringCase(request.Origin, "http://" + std::string(request.Host))) {
    return "a change from another origin";
  }
  if (request.FetchSite == "cross-site" || request.FetchSite == "same-site") {
    return "a change from another site";
  }
  return "";
}

}  // namespace eqctl
