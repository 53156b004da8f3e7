#pragma once

// URLs as the WHATWG URL Standard parses and serialises them, for the http and https schemes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::url {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                     // serialised: ASCII domain, dotted IPv4, or [IPv6]
  std::optional<std::uint16_t> port;    // absent when it is the scheme's default
  std::string path;                     // serialised, begins with "/"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // The whole serialisation (href).
  std::string href() const;
  // The serialisation without user name, password and fragment: what goes on the wire and
  // into a referer.
  std::string href_for_request() const;
  // The host, and the port when there is one: the value of the Host header.
  std::string host_and_port() const;
  // The path and the query: the target of a request sent to the host itself.
  std::string path_and_query() const;
  // The port in use: the explicit one, else 80 for http and 443 for https.
  std::uint16_t effective_port() const;
};

// Parses `input` as an absolute URL, or as a reference relative to `base` when one is given.
// Any result whose scheme is not http or https counts as a failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The application/x-www-form-urlencoded serialisation of the pairs, joined by "&".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tessary::url
