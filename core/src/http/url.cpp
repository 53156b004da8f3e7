/*
 * Parses http(s) URLs with a state machine modelled on the URL Standard's basic parser, reading
 * the input one code point at a time. A state steps the pointer back so that the next state
 * rereads the same code point, and one read past the end yields kEof, which closes every open
 * component. Relative references take scheme, authority, path and query from the base as each
 * state requires. Parts collects the pieces, holding the path as a list of segments so that ".."
 * can drop one, and finish joins them into a Url, whose members serialise them again.
 */
#include "core/src/http/url.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/base/ascii.hpp"
#include "core/src/http/url_detail.hpp"

namespace tessary::url {
namespace {

using detail::append_percent_encoded;
using detail::EncodeSet;

// Outside Unicode; every read before the start or past the end of the input returns it, so states
// test for the end like any other code point.
constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  PathStart,
  Path,
  Query,
  Fragment,
};

bool is_http_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}
// Called only with http or https, so anything but "https" means 80.
std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

// In http(s) URLs a backslash ends a component like a slash does.
bool is_slash(char32_t c) {
  return c == '/' || c == '\\';
}
bool ends_authority(char32_t c) {
  return c == kEof || is_slash(c) || c == '?' || c == '#';
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii::equals_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || ascii::equals_ignoring_case(segment, ".%2e") ||
         ascii::equals_ignoring_case(segment, "%2e.") ||
         ascii::equals_ignoring_case(segment, "%2e%2e");
}

// The leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::u32string prepare_input(std::string_view bytes) {
  std::u32string decoded = detail::decode_utf8(bytes);
  std::size_t start = 0;
  std::size_t end = decoded.size();
  while (start < end && decoded[start] <= 0x20) ++start;
  while (end > start && decoded[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Splits a serialised path after its leading slash: "/a/b/" gives "a", "b" and "", "/" gives one
// empty segment, and an empty path gives none.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  if (path.front() == '/') path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

struct Parts {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  void copy_authority(const Url& base) {
    username = base.username;
    password = base.password;
    host = base.host;
    port = base.port;
  }

  // Each segment is written after a slash, so segments "a" and "" give "/a/".
  Url finish() && {
    Url url;
    url.scheme = std::move(scheme);
    url.username = std::move(username);
    url.password = std::move(password);
    url.host = std::move(host);
    url.port = port;
    for (const std::string& segment : path) {
      url.path += '/';
      url.path += segment;
    }
    url.query = std::move(query);
    url.fragment = std::move(fragment);
    return url;
  }
};

}  // namespace

std::optional<Url> parse(std::string_view raw, const Url* base) {
  const std::u32string input = prepare_input(raw);
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  // Reads at a negative index or at and past the end give kEof, which lets a state look ahead with
  // pointer + 1 or restart from -1.
  auto at = [&](std::ptrdiff_t i) {
    return i >= 0 && i < size ? input[static_cast<std::size_t>(i)] : kEof;
  };
  // A base of any other scheme cannot resolve a reference, so input without a scheme then fails.
  const bool base_usable = base != nullptr && is_http_scheme(base->scheme);

  Parts url;
  State state = State::SchemeStart;
  std::u32string buffer;
  std::string segment;  // the path segment being built, already percent-encoded
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::uint32_t port = 0;

  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        if (ascii::is_alpha(c)) {
          buffer += ascii::to_lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (ascii::is_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii::to_lower(c);
        } else if (c == ':') {
          url.scheme = detail::encode_utf8(buffer);
          buffer.clear();
          // Every other scheme, special or not, yields a URL this client does not fetch.
          if (!is_http_scheme(url.scheme)) return std::nullopt;
          // "http:foo" against an http base is relative to it, while "https:foo" against that base
          // goes to authority parsing, where "foo" becomes the host.
          if (base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else {
            state = State::SpecialAuthoritySlashes;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // The letters read were not a scheme, so the whole input is read again from its first
          // code point as a relative reference.
          pointer = -1;
        }
        break;

      case State::NoScheme:
        if (!base_usable) return std::nullopt;
        state = State::Relative;
        --pointer;
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (is_slash(c)) {
          state = State::RelativeSlash;
        } else {
          url.copy_authority(*base);
          url.path = split_path(base->path);
          // The base's query survives only when the reference ends here; a "?" replaces it and a
          // path drops it.
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            // A path reference replaces the base's last segment and drops its query: "c?x" against
            // "/a/b?q" gives "/a/c?x".
            url.query.reset();
            if (!url.path.empty()) url.path.pop_back();
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (is_slash(c)) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else {
          // A reference such as "/x" keeps the base's host and port but none of its path.
          url.copy_authority(*base);
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (!is_slash(c)) {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Every "@" but the last belongs to the credentials: an earlier one is put back as "%40"
          // in front of the text after it, so "a@b@host" gives user name "a%40b".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t code_point : buffer) {
            // Only the first colon splits user name from password; later ones are encoded into the
            // password.
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username, code_point,
                                   EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The pointer steps back over the text since the last "@", or the whole authority when
          // there was none, so the Host state rereads it from its first code point.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        // A colon inside brackets belongs to an IPv6 address; only one outside them starts the
        // port.
        if ((c == ':' && !inside_brackets) || ends_authority(c)) {
          if (buffer.empty()) return std::nullopt;
          auto host = detail::parse_host(buffer);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          if (c == ':') {
            state = State::Port;
          } else {
            state = State::PathStart;
            --pointer;
          }
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (ascii::is_digit(c)) {
          port = port * 10 + (c - '0');
          if (port > 65535) return std::nullopt;
          buffer += c;
        } else if (ends_authority(c)) {
          if (!buffer.empty()) {
            if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::PathStart:
        state = State::Path;
        // The slash that opens the path is consumed here; without one, the first segment begins at
        // once.
        if (!is_slash(c)) --pointer;
        break;

      case State::Path:
        if (ends_authority(c)) {
          // ".." removes the previous segment, and at the end of the path an empty segment keeps
          // the trailing slash: "/a/b/.." gives "/a/", and "/a/.." gives "/".
          if (is_double_dot(segment)) {
            if (!url.path.empty()) url.path.pop_back();
            if (!is_slash(c)) url.path.emplace_back();
          } else if (is_single_dot(segment)) {
            if (!is_slash(c)) url.path.emplace_back();
          } else {
            url.path.push_back(std::move(segment));
          }
          segment.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_percent_encoded(segment, c, EncodeSet::Path);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // The query may hold "?"; only "#" ends it.
          append_percent_encoded(*url.query, c, EncodeSet::SpecialQuery);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // The end is read once at pointer == size; a state that steps back there gets another pass, so
    // each following state also sees kEof before the loop stops.
    if (pointer >= size) break;
  }
  return std::move(url).finish();
}

std::string Url::href() const {
  std::string out = scheme;
  out += "://";
  // Credentials appear when either one is set, and an empty password leaves out the colon.
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) {
      out += ':';
      out += password;
    }
    out += '@';
  }
  out += host_and_port();
  out += path_and_query();
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::href_for_request() const {
  return scheme + "://" + host_and_port() + path_and_query();
}

std::string Url::host_and_port() const {
  return port ? host + ':' + std::to_string(*port) : host;
}

std::string Url::path_and_query() const {
  return query ? path + '?' + *query : path;
}

std::uint16_t Url::effective_port() const {
  return port ? *port : default_port(scheme);
}

}  // namespace tessary::url
