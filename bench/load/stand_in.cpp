#include "bench/load/stand_in.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>

namespace tessary::bench {

std::string item_json(long long id) {
  const std::string n = std::to_string(id);
  return R"({"id":)" + n + R"(,"title":"Oak chair no. )" + n +
         R"(","price":25.5,"currency":"EUR","status":"active","condition":"good",)"
         R"("seller":{"id":7,"name":"anna","trust_score":4.8},"attributes":{"material":"oak"}})";
}

namespace {

// Every scope the server knows, so that every tool is allowed.
constexpr std::string_view kAllScopes =
    R"({"scopes":["items:read","items:publish","items:edit","orders:read","orders:create",)"
    R"("payment:spend","payment:withdraw","messages:read","messages:send","delivery:read",)"
    R"("delivery:write"]})";

// The item id of a /v1/items/<id> target, or -1.
long long item_id_of(const std::string& target) {
  if (!target.starts_with(kItemPrefix)) return -1;
  long long id = -1;
  const char* first = target.data() + kItemPrefix.size();
  const char* last = target.data() + target.size();
  const auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end != last) return -1;
  return id;
}

}  // namespace

StandIn::StandIn(StandInOptions options)
    : options_(options), scheme_("http"), server_(std::make_unique<httplib::Server>()) {
  start();
}

StandIn::StandIn(StandInOptions options, X509* cert, EVP_PKEY* key)
    : options_(options),
      scheme_("https"),
      server_(std::make_unique<httplib::SSLServer>(cert, key)) {
  start();
}

void StandIn::start() {
  if (!server_->is_valid()) return;
  const std::size_t threads = std::max<std::size_t>(options_.threads, 1);
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // The library listens with a backlog of 5; a burst of a thousand connections needs more, so
  // the socket is kept here and listened on again with a larger one after the bind.
  // As a real service would: no answer held back waiting for an acknowledgement.
  server_->set_tcp_nodelay(true);
  server_->set_socket_options([this](int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listen_fd_ = fd;
  });
  server_->Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  if (listen_fd_ >= 0) ::listen(listen_fd_, 4096);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (server_->is_running()) port_ = port;
}

StandIn::~StandIn() {
  {
    std::lock_guard lock(gather_mutex_);
    released_ = true;
  }
  gathered_.notify_all();
  release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string StandIn::base_url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

void StandIn::hold_for_gather() {
  std::unique_lock lock(gather_mutex_);
  if (released_) return;
  if (++held_ >= options_.gather) {
    released_ = true;
    gathered_.notify_all();
    return;
  }
  gathered_.wait_for(lock, options_.gather_limit, [this] { return released_; });
  // Past the limit, whoever is held goes on; later requests do not wait again.
  released_ = true;
}

void StandIn::release() {
  {
    std::lock_guard lock(hold_mutex_);
    hold_released_ = true;
  }
  hold_ended_.notify_all();
}

void StandIn::wait_out_hold() {
  std::unique_lock lock(hold_mutex_);
  hold_ended_.wait_for(lock, options_.hold, [this] { return hold_released_; });
}

void StandIn::handle(const httplib::Request& req, httplib::Response& res) {
  if (req.target == kTokenPath) {
    ++tokens_;
    res.set_content(std::string(kAllScopes), "application/json");
    return;
  }
  const long long id = item_id_of(req.target);
  if (id < 0) {
    res.status = 404;
    res.set_content(R"({"detail":"Not Found"})", "application/json");
    return;
  }
  ++items_;
  const std::size_t now = ++in_flight_;
  std::size_t peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
  if (options_.gather > 0 && id > 0) hold_for_gather();
  if (options_.delay.count() > 0) std::this_thread::sleep_for(options_.delay);
  if (options_.hold.count() > 0 && id > 0) wait_out_hold();
  --in_flight_;
  res.set_content(item_json(id), "application/json");
}

}  // namespace tessary::bench
