// URL parser: whatever parses must serialise to an href that parses back to the same URL,
// alone and against a base. Input: "<url>" or "<base>\xff<reference>".

#include "core/src/http/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using tessary::url::Url;

// Prints the serialised URL that broke a property and aborts so the fuzzer records the input.
void fail(const char* what, const std::string& href) {
  std::fprintf(stderr, "url property broken: %s: %s\n", what, href.c_str());
  std::abort();
}

// Compares field by field, so the round trip is checked on the parsed parts and not only on the
// serialised text.
bool same(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

// Every parsed URL must be http or https with a host and a path starting with '/'. A port equal to
// the scheme's default must not be stored; for example, https with port 443 must parse to no port.
void check_round_trip(const Url& url) {
  const std::string href = url.href();
  if (url.scheme != "http" && url.scheme != "https") fail("scheme", href);
  if (url.host.empty()) fail("empty host", href);
  if (url.path.empty() || url.path.front() != '/') fail("path without slash", href);
  if (url.port && *url.port == (url.scheme == "https" ? 443 : 80)) fail("default port", href);

  const auto again = tessary::url::parse(href);
  if (!again) fail("href does not parse", href);
  if (!same(*again, url) || again->href() != href) fail("href parses to another URL", href);

  // An absolute href ignores any base.
  const auto against_itself = tessary::url::parse(href, &url);
  if (!against_itself || against_itself->href() != href) fail("href changes with a base", href);

  // The request form must parse back to the same host, path and query, with no username, password
  // or fragment.
  const std::string for_request = url.href_for_request();
  const auto request = tessary::url::parse(for_request);
  if (!request || request->href() != for_request || !request->username.empty() ||
      !request->password.empty() || request->fragment || request->host != url.host ||
      request->path != url.path || request->query != url.query) {
    fail("request form", href);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first 0xff byte separates base and reference; later 0xff bytes stay in the reference.
  const std::size_t split = input.find('\xff');
  if (split == std::string_view::npos) {
    if (const auto url = tessary::url::parse(input)) check_round_trip(*url);
    return 0;
  }
  const auto base = tessary::url::parse(input.substr(0, split));
  // A reference is tried only against a base that parsed, and the base must itself round-trip.
  if (!base) return 0;
  check_round_trip(*base);
  if (const auto url = tessary::url::parse(input.substr(split + 1), &*base)) {
    check_round_trip(*url);
  }
  return 0;
}
