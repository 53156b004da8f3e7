#include "core/src/http/http_client.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/src/base/ascii.hpp"
#include "core/src/base/limits.hpp"
#include "core/src/http/curl_library.hpp"
#include "core/src/http/hop_addresses.hpp"
#include "core/src/http/hop_names.hpp"
#include "core/src/http/no_proxy.hpp"
#include "core/src/http/proxy.hpp"
#include "core/src/http/redirect.hpp"
#include "core/src/http/transfer.hpp"
#include "core/src/http/trust_store.hpp"
#include "core/src/http/url.hpp"
#include "core/src/runtime/blocking_pool.hpp"

namespace tessary::http {

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (ascii::equals_ignoring_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

std::size_t Body::size() const {
  std::size_t total = 0;
  for (const auto& chunk : chunks) total += chunk.size();
  return total;
}

Client::Client(std::chrono::milliseconds timeout, std::optional<std::string> authorization)
    : timeout_(timeout), authorization_(std::move(authorization)) {}

namespace {

using Clock = std::chrono::steady_clock;

// Only called once `Client::send` has found the library loaded.
const detail::CurlLibrary& curl() {
  return *detail::curl_library();
}

// Finished handles kept for later requests: making one costs more than resetting one. A kept
// handle has its options reset and holds no connection.
class HandleCache {
 public:
  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl().easy_init();
  }

  void give_back(CURL* handle) {
    curl().easy_reset(handle);
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(handle);
        return;
      }
    }
    curl().easy_cleanup(handle);
  }

 private:
  static constexpr std::size_t kMaxIdle = 32;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

// Never destroyed: requests may still run on other threads while the process exits.
HandleCache& handle_cache() {
  static HandleCache* cache = new HandleCache();
  return *cache;
}

// The handle of one exchange. It goes back to the cache only when the exchange ended with an
// answer: after any failure the library may hold state of the broken transfer, so it is closed.
class Easy {
 public:
  Easy() : handle_(handle_cache().take()) {}
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  ~Easy() {
    if (handle_ == nullptr) return;
    if (answered_) {
      handle_cache().give_back(handle_);
    } else {
      curl().easy_cleanup(handle_);
    }
  }

  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void mark_answered() { answered_ = true; }

 private:
  CURL* handle_;
  bool answered_ = false;
};

class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl().slist_free_all(list_); }
  bool add(const std::string& line) {
    curl_slist* next = curl().slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Past the deadline every callback ends the transfer, so that the total timeout holds however
// fast the bytes come, not only when the socket runs dry.
bool expired(Clock::time_point deadline) {
  return Clock::now() >= deadline;
}

// Streams the body's chunks in place, so a large upload is never copied into one buffer.
struct BodyReader {
  const std::vector<std::string>* chunks = nullptr;
  std::size_t chunk = 0;
  std::size_t offset = 0;
  Clock::time_point deadline;

  void rewind() { chunk = offset = 0; }
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& reader = *static_cast<BodyReader*>(user);
  if (expired(reader.deadline)) return CURL_READFUNC_ABORT;
  const std::size_t room = size * count;
  std::size_t written = 0;
  while (written < room && reader.chunks != nullptr && reader.chunk < reader.chunks->size()) {
    const std::string& current = (*reader.chunks)[reader.chunk];
    const std::size_t n = std::min(room - written, current.size() - reader.offset);
    std::memcpy(buffer + written, current.data() + reader.offset, n);
    written += n;
    reader.offset += n;
    if (reader.offset == current.size()) {
      ++reader.chunk;
      reader.offset = 0;
    }
  }
  return written;
}

// Lets the library resend the body from any point, as it does when it retries on a fresh
// connection.
int seek_body(void* user, curl_off_t offset, int origin) {
  auto& reader = *static_cast<BodyReader*>(user);
  if (origin != SEEK_SET || offset < 0 || reader.chunks == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  reader.rewind();
  auto left = static_cast<std::size_t>(offset);
  while (reader.chunk < reader.chunks->size() && left >= (*reader.chunks)[reader.chunk].size()) {
    left -= (*reader.chunks)[reader.chunk].size();
    ++reader.chunk;
  }
  if (reader.chunk == reader.chunks->size() && left > 0) return CURL_SEEKFUNC_FAIL;
  reader.offset = left;
  return CURL_SEEKFUNC_OK;
}

// One hop's request as it goes on the wire.
struct Hop {
  std::string method;
  url::Url target;
  const Body* body = nullptr;
  std::optional<std::string> referer;
  bool send_credentials = true;
};

// The head and body of the latest answer of one hop.
struct Incoming {
  CURL* handle = nullptr;
  const Hop* hop = nullptr;    // the request being answered
  Clock::time_point deadline;  // of the whole exchange
  Headers headers;
  bool head_done = false;            // the final head is in; header lines after it are trailers
  std::optional<Redirect> redirect;  // the head is a redirect that will be followed
  std::string body;
  std::optional<TransportError> failure;  // why a callback ended the transfer, when it knew
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The blank line after a head: false stops the transfer there, before the body of a redirect
// that will be followed, which plays no part in the exchange.
bool end_head(Incoming& incoming) {
  long status = 0;
  curl().easy_getinfo(incoming.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;  // an interim answer: the final one follows
  incoming.head_done = true;
  if (status < 0 || status > 65535) return true;
  incoming.redirect =
      next_hop(static_cast<std::uint16_t>(status), incoming.headers, incoming.hop->target,
               incoming.hop->method, incoming.hop->body != nullptr);
  return !incoming.redirect;
}

// After the final head: false when it announces a body over the limit, which then is not read
// at all; room for one within it is made at once.
bool make_room_for_body(Incoming& incoming) {
  long status = 0;
  curl().easy_getinfo(incoming.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status == 204 || status == 304) return true;  // no body comes
  const std::string* value = find_header(incoming.headers, "content-length");
  if (value == nullptr) return true;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  auto too_large = [&incoming] {
    incoming.failure = TransportError::AnswerTooLarge;
    return false;
  };
  if (error == std::errc::result_out_of_range) return too_large();
  // A length that is no number is the library's to refuse.
  if (error != std::errc() || end != value->data() + value->size()) return true;
  if (length > kMaxAnswerBytes) return too_large();
  incoming.body.reserve(static_cast<std::size_t>(length));
  return true;
}

// Called once per header line; a status line starts a new answer (an interim 1xx one), so only
// the final answer's headers remain, and the trailers of a chunked body are left out.
std::size_t on_header(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& incoming = *static_cast<Incoming*>(user);
  const std::size_t length = size * count;
  if (expired(incoming.deadline)) return 0;
  if (incoming.head_done) return length;
  try {
    std::string_view line(buffer, length);
    if (line.starts_with("HTTP/")) {
      incoming.headers.clear();
      return length;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return end_head(incoming) && make_room_for_body(incoming) ? length : 0;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return length;
    incoming.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    return length;
  } catch (...) {
    incoming.failure = TransportError::OutOfMemory;
    return 0;
  }
}

std::size_t on_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& incoming = *static_cast<Incoming*>(user);
  const std::size_t length = size * count;
  if (expired(incoming.deadline)) return 0;
  std::string& body = incoming.body;
  if (length > kMaxAnswerBytes - body.size()) {
    incoming.failure = TransportError::AnswerTooLarge;
    return 0;
  }
  try {
    body.append(buffer, length);
  } catch (...) {
    incoming.failure = TransportError::OutOfMemory;  // this exchange fails, the process goes on
    return 0;
  }
  return length;
}

// Called through every phase, connecting and sending included, even while nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return expired(static_cast<const Incoming*>(user)->deadline) ? 1 : 0;
}

// Every TLS connection verifies against the built-in roots alone, and hands its secrets to no
// key log, whatever the environment said when libcurl started.
CURLcode use_shared_trust_store(CURL* /*handle*/, void* ssl_ctx, void* /*user*/) {
  X509_STORE* store = nullptr;
  try {
    store = detail::shared_trust_store();
  } catch (...) {
  }
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(ssl_ctx), nullptr);
  return CURLE_OK;
}

// Options that stay the same on every hop of one exchange.
bool set_fixed_options(CURL* handle, Incoming& incoming, BodyReader& reader) {
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  // Nothing carries over to the handle's next request: no connection, name or TLS session.
  set(curl().easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L));
  set(curl().easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L));
  set(curl().easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L));
  set(curl().easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L));
  set(curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl().easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
  set(curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl().easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L));
  set(curl().easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
  set(curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl().easy_setopt(handle, CURLOPT_CAINFO, nullptr));
  set(curl().easy_setopt(handle, CURLOPT_CAPATH, nullptr));
  set(curl().easy_setopt(handle, CURLOPT_PROXY_CAINFO, nullptr));
  set(curl().easy_setopt(handle, CURLOPT_PROXY_CAPATH, nullptr));
  set(curl().easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, use_shared_trust_store));
  set(curl().easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header));
  set(curl().easy_setopt(handle, CURLOPT_HEADERDATA, &incoming));
  set(curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body));
  set(curl().easy_setopt(handle, CURLOPT_WRITEDATA, &incoming));
  set(curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  set(curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &incoming));
  set(curl().easy_setopt(handle, CURLOPT_READFUNCTION, read_body));
  set(curl().easy_setopt(handle, CURLOPT_READDATA, &reader));
  set(curl().easy_setopt(handle, CURLOPT_SEEKFUNCTION, seek_body));
  set(curl().easy_setopt(handle, CURLOPT_SEEKDATA, &reader));
  return ok;
}

// How one hop reaches its host.
struct Route {
  std::string proxy;           // empty: straight to the host
  bool absolute_form = false;  // the request line names the whole URL, as an http proxy needs
};

// The proxy is settled here, NO_PROXY included, rather than by the library: the request line
// depends on it.
Route choose_route(const url::Url& target, const ProxyChoice& choice) {
  if (choice.proxy.empty() || no_proxy_covers(choice.no_proxy, target.host)) return {};
  const bool http_proxy =
      choice.proxy.starts_with("http://") || choice.proxy.starts_with("https://");
  return {choice.proxy, http_proxy && target.scheme == "http"};
}

// The URL the library is given while it only talks to an http proxy. The request line and the
// Host header carry the real URL, so the library never parses its host: it refuses some that
// URLs allow, such as "a!b.test".
constexpr const char* kProxiedUrl = "http://proxied.invalid/";

bool set_hop_options(CURL* handle, const Hop& hop, const Client& client, BodyReader& reader,
                     HeaderList& headers, HeaderList& proxy_headers, const Route& route,
                     long timeout_ms) {
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  const url::Url& target = hop.target;
  // The library connects to the scheme, host and port of this URL and sends the request target
  // and Host header given here, never a serialisation of its own.
  const std::string connect_url =
      route.absolute_form ? kProxiedUrl : target.scheme + "://" + target.host_and_port() + "/";
  const std::string request_target =
      route.absolute_form ? target.href_for_request() : target.path_and_query();
  ok = ok && headers.add("Host: " + target.host_and_port());
  ok = ok && headers.add("Accept: */*");
  if (hop.send_credentials && client.authorization()) {
    ok = ok && headers.add("Authorization: " + *client.authorization());
  }
  if (hop.referer) ok = ok && headers.add("Referer: " + *hop.referer);
  if (hop.body != nullptr && !hop.body->content_type.empty()) {
    ok = ok && headers.add("Content-Type: " + hop.body->content_type);
  } else {
    ok = ok && headers.add("Content-Type:");
  }
  ok = ok && headers.add("Expect:");
  ok = ok && proxy_headers.add("Proxy-Connection:");

  set(curl().easy_setopt(handle, CURLOPT_URL, connect_url.c_str()));
  set(curl().easy_setopt(handle, CURLOPT_REQUEST_TARGET, request_target.c_str()));
  set(curl().easy_setopt(handle, CURLOPT_PROXY, route.proxy.c_str()));
  set(curl().easy_setopt(handle, CURLOPT_NOPROXY, ""));
  set(curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  set(curl().easy_setopt(handle, CURLOPT_PROXYHEADER, proxy_headers.get()));
  set(curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms));

  reader.chunks = hop.body != nullptr ? &hop.body->chunks : nullptr;
  reader.rewind();
  const bool has_body = hop.body != nullptr || hop.method == "POST";
  if (hop.method == "HEAD") {
    set(curl().easy_setopt(handle, CURLOPT_NOBODY, 1L));
    set(curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr));
  } else if (has_body) {
    const auto size = static_cast<curl_off_t>(hop.body != nullptr ? hop.body->size() : 0);
    set(curl().easy_setopt(handle, CURLOPT_POST, 1L));
    set(curl().easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr));
    set(curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size));
    set(curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST,
                           hop.method == "POST" ? nullptr : hop.method.c_str()));
  } else {
    set(curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L));
    set(curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST,
                           hop.method == "GET" ? nullptr : hop.method.c_str()));
  }
  return ok;
}

// The milliseconds left before `deadline`, or 0 when none are.
long time_left_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<long>(std::min<long long>(left, LONG_MAX));
}

// Why a transfer that the library ended with `code` gave no answer. A callback that ends the
// transfer knows best; past the deadline every callback ends it.
TransportError failure_of(CURLcode code, const Incoming& incoming, bool via_proxy) {
  if (incoming.failure) return *incoming.failure;
  if (code == CURLE_OPERATION_TIMEDOUT || expired(incoming.deadline))
    return TransportError::Timeout;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransportError::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return TransportError::ProxyFailed;
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransportError::ConnectFailed;
    case CURLE_COULDNT_CONNECT:
      // With a proxy every connection goes to the proxy.
      return via_proxy ? TransportError::ProxyFailed : TransportError::ConnectFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransportError::TlsVerification;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
      return TransportError::TlsFailed;
    case CURLE_OUT_OF_MEMORY:
      return TransportError::OutOfMemory;
    default:
      return TransportError::TransferFailed;
  }
}

// Far enough for any caller, near enough that the deadline arithmetic cannot overflow.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24 * 365 * 100);

}  // namespace

runtime::Task<SendResult> Client::send(Request request) const {
  const auto deadline =
      Clock::now() + std::clamp(timeout_, std::chrono::milliseconds(0), kLongestTimeout);
  auto target = url::parse(request.url);
  if (!target) co_return TransportError::InvalidUrl;
  if (!request.query.empty()) {
    const std::string pairs = url::form_urlencode(request.query);
    target->query = target->query && !target->query->empty() ? *target->query + "&" + pairs : pairs;
  }

  if (detail::curl_library() == nullptr) co_return TransportError::LibraryUnavailable;
  Easy handle;
  if (!handle) co_return TransportError::OutOfMemory;
  Incoming incoming;
  BodyReader reader;
  reader.deadline = deadline;
  if (!set_fixed_options(handle.get(), incoming, reader)) co_return TransportError::SetupFailed;

  Hop hop{std::move(request.method), std::move(*target), request.body ? &*request.body : nullptr,
          std::nullopt, true};
  for (int redirects = 0;; ++redirects) {
    if (time_left_ms(deadline) == 0) co_return TransportError::Timeout;
    const Route route = choose_route(hop.target, choose_proxy(hop.target.scheme));
    // The names are looked up before libcurl sees the hop, within the exchange's deadline.
    std::vector<NameToLookUp> names = names_to_look_up(hop.target, route.proxy);
    HopEntries entries;
    if (!names.empty()) entries = co_await look_up_hop(std::move(names), deadline);
    if (const auto* failure = std::get_if<TransportError>(&entries)) co_return *failure;
    // Parsing the built-in roots takes tens of milliseconds, once per process: on the blocking
    // pool it holds up no other task of this worker.
    if ((hop.target.scheme == "https" || route.proxy.starts_with("https://")) &&
        !detail::trust_store_built()) {
      co_await runtime::off_worker([] { return detail::shared_trust_store() != nullptr; });
    }
    const long timeout_ms = time_left_ms(deadline);
    if (timeout_ms == 0) co_return TransportError::Timeout;
    HopAddresses addresses(handle.get());
    HeaderList headers;
    HeaderList proxy_headers;
    if (!addresses.attach(std::get<std::vector<std::string>>(entries)) ||
        !set_hop_options(handle.get(), hop, *this, reader, headers, proxy_headers, route,
                         timeout_ms)) {
      co_return TransportError::SetupFailed;
    }
    incoming = Incoming{};
    incoming.handle = handle.get();
    incoming.hop = &hop;
    incoming.deadline = deadline;
    // A redirect that will be followed ends its transfer on purpose once its head is in.
    const CURLcode code = co_await transfer(handle.get());
    if (code != CURLE_OK && !incoming.redirect) {
      co_return failure_of(code, incoming, !route.proxy.empty());
    }
    long status = 0;
    curl().easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 0 || status > 65535) co_return TransportError::TransferFailed;

    auto next = std::move(incoming.redirect);
    if (!next) {
      handle.mark_answered();
      co_return Response{static_cast<std::uint16_t>(status), std::move(incoming.headers),
                         std::move(incoming.body)};
    }
    if (redirects == kMaxRedirects) co_return TransportError::TooManyRedirects;
    if (next->host_or_port_changed) hop.send_credentials = false;
    hop.referer = next->referer;
    hop.method = std::move(next->method);
    if (!next->keep_body) hop.body = nullptr;
    hop.target = std::move(next->target);
  }
}

}  // namespace tessary::http
