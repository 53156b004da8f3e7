#include "core/src/http/transfer.hpp"

#include <chrono>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/http/curl_library.hpp"
#include "core/src/runtime/event_loop.hpp"
#include "core/src/runtime/runtime.hpp"

namespace tessary::http {

namespace {

using runtime::EventLoop;

static_assert(std::is_same_v<curl_socket_t, runtime::Socket>,
              "libcurl's sockets reach the event loop at their full width");
using runtime::Interest;
using runtime::Readiness;

// Only used once `Transfer::await_suspend` has found the library loaded.
const detail::CurlLibrary& curl() {
  return *detail::curl_library();
}

CURLcode failure_of(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

// The multi handle of one loop, driven by that loop alone: libcurl tells which sockets to
// watch and when to time out, the loop reports readiness and expiry back.
class MultiDriver final : public runtime::LoopDriver {
 public:
  // The loop's driver, made on its first transfer; null when libcurl cannot make one.
  static MultiDriver* of(EventLoop& loop);
  // Transfers still running are dropped without resuming their tasks.
  ~MultiDriver() override;
  MultiDriver(const MultiDriver&) = delete;
  MultiDriver& operator=(const MultiDriver&) = delete;

  // False, with the state's result set, when the transfer could not be started.
  bool start(detail::TransferState& transfer);

 private:
  MultiDriver(EventLoop& loop, CURLM* multi);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void act(curl_socket_t fd, int events);
  void resume_finished();
  void fail_all(CURLcode result);

  EventLoop& loop_;
  CURLM* multi_;
  std::unordered_map<CURL*, detail::TransferState*> running_;
  std::optional<EventLoop::TimerId> timer_;
};

MultiDriver* MultiDriver::of(EventLoop& loop) {
  std::unique_ptr<runtime::LoopDriver>& slot = loop.driver();
  if (!slot) {
    CURLM* multi = curl().multi_init();
    if (multi == nullptr) return nullptr;
    slot.reset(new MultiDriver(loop, multi));
  }
  // The transfers are the only part that keeps a driver on a loop.
  return static_cast<MultiDriver*>(slot.get());
}

MultiDriver::MultiDriver(EventLoop& loop, CURLM* multi) : loop_(loop), multi_(multi) {
  curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &MultiDriver::on_socket);
  curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &MultiDriver::on_timer);
  curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

MultiDriver::~MultiDriver() {
  for (const auto& entry : running_) curl().multi_remove_handle(multi_, entry.first);
  running_.clear();
  curl().multi_cleanup(multi_);
  if (timer_) loop_.cancel_timer(*timer_);
}

bool MultiDriver::start(detail::TransferState& transfer) {
  try {
    running_.emplace(transfer.easy, &transfer);
  } catch (...) {
    transfer.result = CURLE_OUT_OF_MEMORY;
    return false;
  }
  const CURLMcode code = curl().multi_add_handle(multi_, transfer.easy);
  if (code == CURLM_OK) return true;
  running_.erase(transfer.easy);
  transfer.result = failure_of(code);
  return false;
}

int MultiDriver::on_socket(CURL* /*easy*/, curl_socket_t fd, int what, void* self,
                           void* /*socket_data*/) {
  auto& driver = *static_cast<MultiDriver*>(self);
  if (what == CURL_POLL_REMOVE) {
    driver.loop_.unwatch(fd);
    return 0;
  }
  const Interest interest = what == CURL_POLL_IN    ? Interest::Read
                            : what == CURL_POLL_OUT ? Interest::Write
                                                    : Interest::ReadWrite;
  try {
    if (driver.loop_.watching(fd) && driver.loop_.change(fd, interest)) return 0;
    const bool watched = driver.loop_.watch(fd, interest, [&driver, fd](const Readiness& ready) {
      driver.act(fd, (ready.readable ? CURL_CSELECT_IN : 0) |
                         (ready.writable ? CURL_CSELECT_OUT : 0) |
                         (ready.failed ? CURL_CSELECT_ERR : 0));
    });
    return watched ? 0 : -1;
  } catch (...) {
    return -1;  // libcurl then fails the transfers of this multi handle
  }
}

int MultiDriver::on_timer(CURLM* /*multi*/, long timeout_ms, void* self) {
  auto& driver = *static_cast<MultiDriver*>(self);
  if (driver.timer_) driver.loop_.cancel_timer(*std::exchange(driver.timer_, std::nullopt));
  if (timeout_ms < 0) return 0;
  try {
    // Never acted on from inside this callback: a zero timeout fires on the loop's next turn.
    driver.timer_ = driver.loop_.start_timer(std::chrono::milliseconds(timeout_ms), [&driver] {
      driver.timer_.reset();
      driver.act(CURL_SOCKET_TIMEOUT, 0);
    });
  } catch (...) {
    return -1;
  }
  return 0;
}

void MultiDriver::act(curl_socket_t fd, int events) {
  int running = 0;
  const CURLMcode code = curl().multi_socket_action(multi_, fd, events, &running);
  resume_finished();
  // After an error the multi handle's transfers cannot go on: none may wait for ever.
  if (code != CURLM_OK && code != CURLM_BAD_SOCKET) fail_all(failure_of(code));
}

void MultiDriver::resume_finished() {
  // Collected first and resumed after: a resumed task may start its next transfer here at once.
  std::vector<detail::TransferState*> finished;
  int left = 0;
  while (CURLMsg* message = curl().multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* const easy = message->easy_handle;
    const CURLcode result = message->data.result;
    const auto it = running_.find(easy);
    curl().multi_remove_handle(multi_, easy);
    if (it == running_.end()) continue;
    it->second->result = result;
    finished.push_back(it->second);
    running_.erase(it);
  }
  for (detail::TransferState* transfer : finished) runtime::ResumeLoop::resume(transfer->waiter);
}

void MultiDriver::fail_all(CURLcode result) {
  std::vector<detail::TransferState*> failed;
  failed.reserve(running_.size());
  for (const auto& [easy, transfer] : running_) {
    curl().multi_remove_handle(multi_, easy);
    transfer->result = result;
    failed.push_back(transfer);
  }
  running_.clear();
  for (detail::TransferState* transfer : failed) runtime::ResumeLoop::resume(transfer->waiter);
}

bool start_on(EventLoop& loop, detail::TransferState& transfer) {
  MultiDriver* driver = MultiDriver::of(loop);
  if (driver == nullptr) {
    transfer.result = CURLE_OUT_OF_MEMORY;
    return false;
  }
  return driver->start(transfer);
}

}  // namespace

bool Transfer::await_suspend(std::coroutine_handle<> waiter) noexcept {
  state_.waiter = waiter;
  EventLoop* const own = EventLoop::current();
  EventLoop* const loop = own != nullptr ? own : runtime::fallback_loop();
  if (loop == nullptr || detail::curl_library() == nullptr) {
    state_.result = CURLE_FAILED_INIT;
    return false;
  }
  if (loop == own) return start_on(*loop, state_);
  detail::TransferState* const state = &state_;
  try {
    // From here the task may resume on the loop at any moment: nothing below touches it.
    loop->post([loop, state] {
      if (!start_on(*loop, *state)) runtime::ResumeLoop::resume(state->waiter);
    });
  } catch (...) {
    state_.result = CURLE_OUT_OF_MEMORY;
    return false;
  }
  return true;
}

}  // namespace tessary::http
