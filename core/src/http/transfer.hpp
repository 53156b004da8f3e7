#pragma once

// One HTTP exchange of an easy handle, awaited without holding a thread: the handle joins the
// libcurl multi handle of the event loop that the awaiting task runs on (the shared fallback
// loop when its thread runs none), and the task resumes on that loop once the exchange ends.

#include <curl/curl.h>

#include <coroutine>

namespace tessary::http {

namespace detail {

struct TransferState {
  CURL* easy = nullptr;
  CURLcode result = CURLE_OK;
  std::coroutine_handle<> waiter;
};

}  // namespace detail

class Transfer {
 public:
  explicit Transfer(CURL* easy) noexcept { state_.easy = easy; }
  // The driver holds its address while the transfer runs.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiter) noexcept;
  CURLcode await_resume() const noexcept { return state_.result; }

 private:
  detail::TransferState state_;
};

// `co_await transfer(easy)` gives what `curl_easy_perform(easy)` would: the handle is set up as
// for that call, and is the caller's alone again once the await returns.
inline Transfer transfer(CURL* easy) noexcept {
  return Transfer(easy);
}

}  // namespace tessary::http
