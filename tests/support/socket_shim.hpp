#pragma once

// The few socket calls of the test servers, on POSIX sockets and on Winsock alike: a socket is
// the platform layer's Socket (a descriptor, or a 64-bit handle on Windows).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <string_view>

#include "core/src/platform/platform_events.hpp"

namespace tessary::testing {

using Socket = platform::Socket;

#ifdef _WIN32
inline constexpr Socket kNoSocket = INVALID_SOCKET;
using SocketLength = int;
inline constexpr int kShutBoth = SD_BOTH;

// Winsock wants a start before the first socket; the servers start it themselves.
inline bool start_sockets() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
inline Socket open_socket(int type) {
  start_sockets();
  return ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
inline Socket accept_socket(Socket listening) {
  return ::accept(listening, nullptr, nullptr);
}
inline void close_socket(Socket socket) {
  ::closesocket(socket);
}
// Makes an accept waiting on `listening` return. Winsock's accept returns only when its socket is
// closed, not when it is shut down: it is closed here, and kNoSocket left in its place.
inline void stop_listening(Socket& listening) {
  ::closesocket(listening);
  listening = INVALID_SOCKET;
}
inline int poll_sockets(pollfd* fds, std::size_t count, int timeout_ms) {
  return ::WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}
inline bool set_non_blocking(Socket socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}
inline int send_some(Socket socket, const char* data, std::size_t size) {
  return ::send(socket, data, static_cast<int>(size), 0);
}
inline int receive_some(Socket socket, char* data, std::size_t size) {
  return ::recv(socket, data, static_cast<int>(size), 0);
}
inline void set_receive_timeout(Socket socket, int seconds) {
  const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
               sizeof milliseconds);
}
#else
inline constexpr Socket kNoSocket = -1;
using SocketLength = socklen_t;
inline constexpr int kShutBoth = SHUT_RDWR;

inline bool start_sockets() {
  return true;
}
inline Socket open_socket(int type) {
  return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
}
inline Socket accept_socket(Socket listening) {
  return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
}
inline void close_socket(Socket socket) {
  ::close(socket);
}
// Makes an accept waiting on `listening` return; the socket is closed later.
inline void stop_listening(Socket& listening) {
  ::shutdown(listening, SHUT_RDWR);
}
inline int poll_sockets(pollfd* fds, std::size_t count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
}
inline bool set_non_blocking(Socket socket) {
  return ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) == 0;
}
inline ssize_t send_some(Socket socket, const char* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);
}
inline ssize_t receive_some(Socket socket, char* data, std::size_t size) {
  return ::recv(socket, data, size, 0);
}
inline void set_receive_timeout(Socket socket, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}
#endif

}  // namespace tessary::testing
