/*
 * Implements the poller on Linux with epoll, plus an eventfd that other threads write to in order
 * to wake a waiting thread. `create` builds the epoll set and registers the eventfd under token 0
 * before returning the Poller, closing whatever it opened if a later step fails; the destructor
 * closes both. `watch`, `change` and `forget` edit the set, and `wait` turns each epoll event into
 * a Readiness carrying the caller's token, draining the eventfd when its token appears.
 */
#include "core/src/platform/platform_events.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/src/platform/platform.hpp"

namespace tessary::platform {

namespace {

// The wake-up descriptor's token; watched descriptors never use it.
constexpr std::uint64_t kWakeToken = 0;
// Further ready descriptors stay pending in the level-triggered set and come back from the next
// wait.
constexpr int kMaxEventsPerWait = 256;

std::uint32_t epoll_bits(Interest interest) {
  switch (interest) {
    case Interest::Read:
      return EPOLLIN;
    case Interest::Write:
      return EPOLLOUT;
    case Interest::ReadWrite:
      return EPOLLIN | EPOLLOUT;
  }
  return 0;
}

}  // namespace

std::variant<std::unique_ptr<Poller>, std::string> Poller::create() {
  const int poll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (poll_fd < 0) return last_os_error();
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    std::string error = last_os_error();
    ::close(poll_fd);
    return error;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeToken;
  if (::epoll_ctl(poll_fd, EPOLL_CTL_ADD, wake_fd, &event) != 0) {
    std::string error = last_os_error();
    ::close(wake_fd);
    ::close(poll_fd);
    return error;
  }
  return std::unique_ptr<Poller>(new Poller(poll_fd, wake_fd));
}

Poller::~Poller() {
  ::close(wake_fd_);
  ::close(poll_fd_);
}

bool Poller::watch(Socket fd, Interest interest, std::uint64_t token) {
  epoll_event event{};
  event.events = epoll_bits(interest);
  event.data.u64 = token;
  if (::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  // Still in the set from before: a descriptor that was not forgotten, or a duplicate of it.
  return errno == EEXIST && ::epoll_ctl(poll_fd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

bool Poller::change(Socket fd, Interest interest, std::uint64_t token) {
  epoll_event event{};
  event.events = epoll_bits(interest);
  event.data.u64 = token;
  // Unlike watch, this does not fall back to adding: a descriptor never watched makes it fail.
  return ::epoll_ctl(poll_fd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void Poller::forget(Socket fd) {
  // A descriptor already closed has left the set by itself.
  (void)::epoll_ctl(poll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void Poller::wait(int timeout_ms, std::vector<Readiness>& ready) {
  ready.clear();
  epoll_event events[kMaxEventsPerWait];
  const int n = ::epoll_wait(poll_fd_, events, kMaxEventsPerWait, timeout_ms);
  // When epoll_wait fails (a signal, for instance), n is negative, the loop never runs and `ready`
  // stays empty, as after a bare wake-up.
  for (int i = 0; i < n; ++i) {
    const epoll_event& event = events[i];
    if (event.data.u64 == kWakeToken) {
      std::uint64_t count = 0;
      // One read resets the counter to zero, so three wake calls before this wait end only one
      // wait.
      [[maybe_unused]] const ssize_t taken = ::read(wake_fd_, &count, sizeof count);
      continue;
    }
    ready.push_back({event.data.u64, (event.events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0,
                     (event.events & EPOLLOUT) != 0, (event.events & EPOLLERR) != 0});
  }
}

void Poller::wake() {
  const std::uint64_t one = 1;
  // Only a counter at its maximum refuses, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void raise_descriptor_limit() {
  rlimit limit{};
  // For example, soft 1024 and hard 4096 becomes soft 4096; an unreadable limit or one already at
  // the hard value is left alone.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace tessary::platform
