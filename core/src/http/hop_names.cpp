/*
 * Works out which host names libcurl would look up for one hop, resolves them with the shared
 * Resolver, and turns each answer into a CURLOPT_RESOLVE entry. CurlUrl wraps libcurl's own URL
 * parser, so the host and port taken from a proxy URL, and whether a target URL is accepted,
 * follow libcurl's rules. names_to_look_up picks the names, the proxy's first, and look_up_hop
 * then resolves them in that order within one deadline.
 */
#include "core/src/http/hop_names.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include "core/src/base/ascii.hpp"
#include "core/src/http/curl_library.hpp"
#include "core/src/http/resolver.hpp"

namespace tessary::http {

namespace {

const detail::CurlLibrary& curl() {
  return *detail::curl_library();
}

// What libcurl's inet_pton takes for IPv4: four decimal parts up to 255, no leading zeros.
bool is_dotted_quad(std::string_view host) {
  int parts = 0;
  while (parts < 4) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // Leading zeros are refused, so "010" fails while a single "0" passes.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size() || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && host.find('.') == std::string_view::npos;
}

// A parsed URL of libcurl's own.
class CurlUrl {
 public:
  CurlUrl(const std::string& text, unsigned flags) : url_(curl().url()) {
    // ok_ stays false when the handle could not be made or libcurl refuses the text.
    ok_ = url_ != nullptr && curl().url_set(url_, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK;
  }
  ~CurlUrl() { curl().url_cleanup(url_); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  bool ok() const { return ok_; }
  // The part, or empty when it is missing.
  std::string part(CURLUPart what, unsigned flags) const {
    char* text = nullptr;
    if (curl().url_get(url_, what, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl().free(text);
    return out;
  }

 private:
  CURLU* url_;
  bool ok_ = false;
};

// The flags libcurl parses a transfer's URL and a proxy's URL with.
constexpr unsigned kUrlFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
// libcurl's ports for a proxy URL that names none.
constexpr std::uint16_t kDefaultProxyPort = 1080;
constexpr std::uint16_t kDefaultHttpsProxyPort = 443;

// The proxy's name as libcurl reads the proxy URL, with the port it then connects to; sets
// `resolves_target` when libcurl looks the target's name up too.
std::optional<NameToLookUp> proxy_name(const std::string& proxy, bool& resolves_target) {
  const CurlUrl parsed(proxy, kUrlFlags);
  if (!parsed.ok()) return std::nullopt;
  std::string scheme = parsed.part(CURLUPART_SCHEME, 0);
  for (char& c : scheme) c = ascii::to_lower(c);
  // Only these schemes leave the target's name to be looked up locally; with the others the proxy
  // resolves it.
  resolves_target = scheme == "socks4" || scheme == "socks" || scheme == "socks5";
  NameToLookUp name{parsed.part(CURLUPART_HOST, CURLU_URLDECODE),
                    scheme == "https" ? kDefaultHttpsProxyPort : kDefaultProxyPort, true};
  const std::string port = parsed.part(CURLUPART_PORT, 0);
  if (!port.empty()) {
    // Parsing straight into the 16-bit port means "70000" overflows, and the proxy's name is left
    // out.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), name.port);
    if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
  }
  if (name.host.empty() || answered_by_libcurl(name.host)) return std::nullopt;
  return name;
}

// The target's name, unless libcurl answers it itself or refuses the URL that carries it.
std::optional<NameToLookUp> target_name(const url::Url& target) {
  if (answered_by_libcurl(target.host)) return std::nullopt;
  // The "/" path only makes a complete URL, so libcurl judges just the scheme, host and port.
  if (!CurlUrl(target.scheme + "://" + target.host_and_port() + "/", kUrlFlags).ok()) {
    return std::nullopt;
  }
  return NameToLookUp{target.host, target.effective_port(), false};
}

}  // namespace

bool answered_by_libcurl(std::string_view host) {
  if (host.starts_with('[')) return true;
  if (is_dotted_quad(host)) return true;
  constexpr std::string_view kLocal = "localhost";
  if (ascii::equals_ignoring_case(host, kLocal)) return true;
  // The length check keeps substr's start in range; "a.localhost" matches ".localhost" from index
  // 1, while "xlocalhost" does not match.
  return host.size() > kLocal.size() &&
         ascii::equals_ignoring_case(host.substr(host.size() - kLocal.size() - 1), ".localhost");
}

std::vector<NameToLookUp> names_to_look_up(const url::Url& target, const std::string& proxy) {
  std::vector<NameToLookUp> names;
  // Starts true only without a proxy; a proxy URL that fails to parse leaves it false, so neither
  // name is looked up.
  bool resolves_target = proxy.empty();
  if (!proxy.empty()) {
    if (auto name = proxy_name(proxy, resolves_target)) names.push_back(std::move(*name));
  }
  if (resolves_target) {
    if (auto name = target_name(target)) names.push_back(std::move(*name));
  }
  return names;
}

std::string resolve_entry(const NameToLookUp& name, const std::vector<std::string>& addresses) {
  std::string entry = name.host + ":" + std::to_string(name.port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    const bool ipv6 = addresses[i].find(':') != std::string::npos;
    entry += ipv6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

runtime::Task<HopEntries> look_up_hop(std::vector<NameToLookUp> names,
                                      std::chrono::steady_clock::time_point deadline) {
  std::vector<std::string> entries;
  // Names are resolved one at a time against the same deadline; the first failure ends the hop and
  // drops the entries already built.
  for (const NameToLookUp& name : names) {
    const Resolution resolution = co_await Resolver::shared().resolve(name.host, deadline);
    if (!resolution) {
      if (resolution.error() == ResolveFailure::Timeout) co_return TransportError::Timeout;
      // A name that gave no address fails as ProxyFailed when it is the proxy's and as
      // ConnectFailed when it is the target's.
      co_return name.proxy ? TransportError::ProxyFailed : TransportError::ConnectFailed;
    }
    entries.push_back(resolve_entry(name, resolution.value()));
  }
  co_return entries;
}

}  // namespace tessary::http
