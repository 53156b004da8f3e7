#include "core/src/platform/platform_events.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "core/src/platform/windows_detail.hpp"

namespace tessary::platform {

static_assert(std::is_same_v<Socket, SOCKET>, "sockets travel at the system's own width");

namespace {

std::string socket_error() {
  return detail::error_text(static_cast<DWORD>(::WSAGetLastError()));
}

// A set of sockets for select, of any size: Windows reads the count first and then that many
// sockets, whatever FD_SETSIZE says. Element 0 holds the count, as fd_set lays it out.
class SocketSet {
 public:
  void clear() { sockets_.assign(1, 0); }
  void add(SOCKET socket) { sockets_.push_back(socket); }
  bool empty() const { return sockets_.size() <= 1; }

  fd_set* prepare() {
    const auto count = static_cast<u_int>(sockets_.size() - 1);
    std::memcpy(sockets_.data(), &count, sizeof count);
    return reinterpret_cast<fd_set*>(sockets_.data());
  }
  // After select: the sockets found ready, the first `count()` after the count.
  std::size_t count() const {
    u_int count = 0;
    std::memcpy(&count, sockets_.data(), sizeof count);
    return count;
  }
  SOCKET operator[](std::size_t i) const { return sockets_[i + 1]; }

 private:
  static_assert(offsetof(fd_set, fd_array) == sizeof(SOCKET) && alignof(fd_set) == alignof(SOCKET),
                "fd_set is a count followed by its sockets");
  std::vector<SOCKET> sockets_ = std::vector<SOCKET>(1, 0);
};

// A loopback UDP socket connected to itself: a datagram sent to it makes it readable, from any
// thread, and select watches it beside the others.
std::variant<SOCKET, std::string> make_wake_socket() {
  if (!detail::start_winsock()) return std::string("Winsock could not be started");
  const SOCKET socket =
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return socket_error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long non_blocking = 1;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
    std::string error = socket_error();
    ::closesocket(socket);
    return error;
  }
  return socket;
}

bool is_socket(SOCKET socket) {
  int type = 0;
  int length = sizeof type;
  return ::getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

}  // namespace

struct Poller::State {
  struct Watched {
    Interest interest;
    std::uint64_t token;
  };

  SOCKET wake_socket = INVALID_SOCKET;
  std::unordered_map<SOCKET, Watched> watched;
  // Kept between waits so that their memory is reused.
  SocketSet readable;
  SocketSet writable;
  SocketSet failed;
  std::unordered_map<SOCKET, std::size_t> found;  // socket -> its entry in `ready`
};

std::variant<std::unique_ptr<Poller>, std::string> Poller::create() {
  auto wake_socket = make_wake_socket();
  if (auto* error = std::get_if<std::string>(&wake_socket)) return std::move(*error);
  auto state = std::make_unique<State>();
  state->wake_socket = std::get<SOCKET>(wake_socket);
  return std::unique_ptr<Poller>(new Poller(std::move(state)));
}

Poller::Poller(std::unique_ptr<State> state) : state_(std::move(state)) {}

Poller::~Poller() {
  ::closesocket(state_->wake_socket);
}

bool Poller::watch(Socket fd, Interest interest, std::uint64_t token) {
  // What epoll refuses: anything that is not an open socket.
  if (!is_socket(fd)) return false;
  try {
    state_->watched.insert_or_assign(fd, State::Watched{interest, token});
  } catch (...) {
    ::WSASetLastError(WSAENOBUFS);
    return false;
  }
  return true;
}

bool Poller::change(Socket fd, Interest interest, std::uint64_t token) {
  const auto it = state_->watched.find(fd);
  if (it == state_->watched.end()) return false;
  it->second = {interest, token};
  return true;
}

void Poller::forget(Socket fd) {
  state_->watched.erase(fd);
}

void Poller::wait(int timeout_ms, std::vector<Readiness>& ready) {
  ready.clear();
  State& state = *state_;
  state.readable.clear();
  state.writable.clear();
  state.failed.clear();
  state.readable.add(state.wake_socket);
  for (const auto& [socket, watched] : state.watched) {
    if (watched.interest != Interest::Write) state.readable.add(socket);
    if (watched.interest != Interest::Read) state.writable.add(socket);
    // A connection that could not be made shows here, and only here.
    state.failed.add(socket);
  }
  timeval timeout{};
  if (timeout_ms >= 0) {
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
  }
  const int count = ::select(0, state.readable.prepare(),
                             state.writable.empty() ? nullptr : state.writable.prepare(),
                             state.failed.empty() ? nullptr : state.failed.prepare(),
                             timeout_ms >= 0 ? &timeout : nullptr);
  if (count == SOCKET_ERROR) {
    // A socket closed while watched fails the whole call; with epoll it would have left the set
    // by itself, and so it leaves here. The next wait goes on without it.
    if (::WSAGetLastError() == WSAENOTSOCK) {
      std::erase_if(state.watched, [](const auto& entry) { return !is_socket(entry.first); });
    }
    return;
  }
  if (count == 0) return;
  state.found.clear();
  // The sockets found ready, each once with all it is ready for, in the token it was given.
  auto entry_of = [&](SOCKET socket) -> Readiness* {
    const auto watched = state.watched.find(socket);
    if (watched == state.watched.end()) return nullptr;
    const auto [it, added] = state.found.try_emplace(socket, ready.size());
    if (added) ready.push_back({watched->second.token, false, false, false});
    return &ready[it->second];
  };
  for (std::size_t i = 0; i < state.readable.count(); ++i) {
    const SOCKET socket = state.readable[i];
    if (socket == state.wake_socket) {
      char bytes[64];
      while (::recv(state.wake_socket, bytes, sizeof bytes, 0) > 0) {
      }
      continue;
    }
    if (Readiness* entry = entry_of(socket)) entry->readable = true;
  }
  if (!state.writable.empty()) {
    for (std::size_t i = 0; i < state.writable.count(); ++i) {
      if (Readiness* entry = entry_of(state.writable[i])) entry->writable = true;
    }
  }
  if (!state.failed.empty()) {
    for (std::size_t i = 0; i < state.failed.count(); ++i) {
      if (Readiness* entry = entry_of(state.failed[i])) entry->failed = true;
    }
  }
}

void Poller::wake() {
  const char byte = 0;
  // Only a full receive buffer drops the datagram, and then a wake-up is pending anyway.
  (void)::send(state_->wake_socket, &byte, 1, 0);
}

void raise_descriptor_limit() {
  // Windows sets no limit on a process's sockets that a program could raise.
}

}  // namespace tessary::platform
