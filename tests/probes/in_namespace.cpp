// Runs a program in a network and mount namespace of its own, in which 127.0.0.1:53 is a DNS
// stand-in (the namespace's resolv.conf names it) and 127.0.0.1:<port> a marketplace stand-in
// under the name api.test. The program replaces this process, so its id is this process's; the
// stand-ins run in a child that ends with it.
//
//   tessary_in_namespace <nxdomain|silent|slow> <port> <redirect host> -- <program> [args...]
//
// The marketplace stand-in answers item 0 and every other path with {"scopes":["items:read"]},
// and redirects every other item to http://<redirect host>/, with "{id}" in it replaced by the
// item's number. Exits with status 77 when the namespace cannot be made (not root).

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/dns_stand_in.hpp"

namespace {

using tessary::testing::DnsRules;

constexpr int kCannotIsolate = 77;
constexpr const char* kBody = R"({"scopes":["items:read"]})";

[[noreturn]] void fail(int status, const std::string& what) {
  const std::string line = "in_namespace: " + what + ": " + std::strerror(errno) + "\n";
  (void)::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(status);
}

// The namespace's loopback is down until brought up.
bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

// /etc/resolv.conf, for this namespace only, naming the stand-in; a lookup it never answers
// lasts longer than any call's deadline.
bool use_local_name_server() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  char path[] = "/tmp/tessary-resolv-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return false;
  const std::string text = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  const bool mounted = written && ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);  // the mount keeps the file
  return mounted;
}

int bound_socket(int type, int port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  if (type == SOCK_STREAM && ::listen(fd, 4096) != 0) return -1;
  return fd;
}

std::string reply(std::string_view status, std::string_view extra, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The answer to a request whose head begins with `head`.
std::string answer(std::string_view head, const std::string& redirect) {
  const std::size_t path = head.find(' ') + 1;
  const std::string_view target = head.substr(path, head.find(' ', path) - path);
  const std::size_t items = target.find("/v1/items/");
  if (items == std::string_view::npos) return reply("200 OK", "", kBody);
  const std::string id(target.substr(items + 10));
  if (id == "0") return reply("200 OK", "", kBody);
  std::string host = redirect;
  if (const std::size_t at = host.find("{id}"); at != std::string::npos) host.replace(at, 4, id);
  return reply("302 Found", "Location: http://" + host + "/\r\n", "");
}

// One connection at a time: every answer is ready at once.
[[noreturn]] void serve_http(int listener, const std::string& redirect) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
      const std::string out = answer(head, redirect);
      (void)::write(fd, out.data(), out.size());
    }
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::string_view(argv[4]) != "--") {
    std::fprintf(stderr, "usage: %s <nxdomain|silent|slow> <port> <redirect host> -- <program>\n",
                 argv[0]);
    return 2;
  }
  DnsRules rules;
  const auto mode = tessary::testing::dns_mode(argv[1]);
  if (!mode) return 2;
  rules.mode = *mode;
  rules.addresses["api.test"] = "127.0.0.1";
  const int port = std::atoi(argv[2]);
  const std::string redirect = argv[3];

  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) fail(kCannotIsolate, "unshare");
  if (!loopback_up()) fail(kCannotIsolate, "bringing the loopback up");
  if (!use_local_name_server()) fail(kCannotIsolate, "mounting resolv.conf");
  const int dns = bound_socket(SOCK_DGRAM, 53);
  const int http = bound_socket(SOCK_STREAM, port);
  if (dns < 0 || http < 0) fail(kCannotIsolate, "binding the stand-ins");

  const pid_t program = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) fail(1, "fork");
  if (child == 0) {
    // Ends with the program; holds none of its standard streams.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != program) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::thread([dns, &rules] { tessary::testing::serve_dns(dns, rules); }).detach();
    serve_http(http, redirect);
  }
  ::execv(argv[5], argv + 5);
  fail(127, std::string("exec ") + argv[5]);
}
