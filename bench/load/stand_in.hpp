#pragma once

// The marketplace stand-in the load benchmark runs against: a real HTTP(S) server on
// 127.0.0.1 that grants every scope and answers item requests after a fixed delay.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessary::bench {

inline constexpr std::string_view kTokenPath = "/v1/agent/token/me";
inline constexpr std::string_view kItemPrefix = "/v1/items/";

// The JSON answer for one item id, the same for the server and the floor client.
std::string item_json(long long id);

struct StandInOptions {
  std::chrono::milliseconds delay{5};
  std::size_t threads = 32;
  // When non-zero, item answers (ids above 0) wait until this many are held at once, or until
  // `gather_limit` has passed: the proof that that many requests were in flight together. The
  // limit stays well below the server's own time limit per request (10 s).
  std::size_t gather = 0;
  std::chrono::milliseconds gather_limit{5000};
  // When non-zero, item answers (ids above 0) are held this long after the delay, or until
  // release().
  std::chrono::milliseconds hold{0};
};

class StandIn {
 public:
  // Plain HTTP.
  explicit StandIn(StandInOptions options);
  // HTTPS with the given certificate and key (the server takes no ownership).
  StandIn(StandInOptions options, X509* cert, EVP_PKEY* key);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool running() const { return port_ > 0; }
  std::string base_url() const;
  std::size_t item_requests() const { return items_.load(); }
  std::size_t token_requests() const { return tokens_.load(); }
  std::size_t peak_in_flight() const { return peak_.load(); }
  // Item answers held now, and later ones, go out at once.
  void release();

 private:
  void start();
  void handle(const httplib::Request& req, httplib::Response& res);
  void hold_for_gather();
  void wait_out_hold();

  StandInOptions options_;
  std::string scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<std::size_t> items_{0};
  std::atomic<std::size_t> tokens_{0};
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<std::size_t> peak_{0};
  std::mutex gather_mutex_;
  std::condition_variable gathered_;
  std::size_t held_ = 0;   // guarded by gather_mutex_
  bool released_ = false;  // guarded by gather_mutex_
  std::mutex hold_mutex_;
  std::condition_variable hold_ended_;
  bool hold_released_ = false;  // guarded by hold_mutex_
};

}  // namespace tessary::bench
