#include "tests/support/local_server.hpp"

#include <strings.h>

#include <chrono>

#include "tests/support/socket_shim.hpp"

namespace tessary::testing {

const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

LocalServer::LocalServer(Handler handler)
    : LocalServer(std::make_unique<httplib::Server>(), "http", std::move(handler)) {}

namespace {
std::unique_ptr<httplib::Server> server_with_threads(std::size_t threads) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  return server;
}
}  // namespace

LocalServer::LocalServer(std::size_t threads, Handler handler)
    : LocalServer(server_with_threads(threads), "http", std::move(handler)) {}

LocalServer::LocalServer(std::unique_ptr<httplib::Server> server, std::string scheme,
                         Handler handler)
    : server_(std::move(server)), scheme_(std::move(scheme)), handler_(std::move(handler)) {
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  server_->Put(".*", dispatch);
  server_->Delete(".*", dispatch);
  server_->Patch(".*", dispatch);
  server_->Options(".*", dispatch);
  server_->set_keep_alive_max_count(1);
  // The library listens with a backlog of 5: connections of a burst beyond it wait a second and
  // more for their SYN to be sent again, and on a loaded machine the calls time out. The socket
  // is kept here and listened on again with a larger backlog after the bind.
  Socket listen_fd = kNoSocket;
  server_->set_socket_options([&listen_fd](Socket fd) {
    httplib::default_socket_options(fd);
    listen_fd = fd;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  server_->set_socket_options(httplib::default_socket_options);
  if (listen_fd != kNoSocket) ::listen(listen_fd, 1024);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LocalServer::~LocalServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalServer::base_url() const {
  return url_for_host("127.0.0.1");
}

std::string LocalServer::url_for_host(const std::string& host) const {
  return scheme_ + "://" + host + ":" + std::to_string(port_);
}

std::vector<RecordedRequest> LocalServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LocalServer::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest recorded{req.method, req.target, {}, req.body};
  for (const auto& [key, value] : req.headers) {
    // httplib adds these itself; they were not on the wire.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
        key == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.emplace_back(key, value);
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
    handler = handler_;
  }
  if (handler) {
    handler(req, res);
  } else {
    res.set_content("{}", "application/json");
  }
}

}  // namespace tessary::testing
