#include "bench/load/proc_readings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

namespace tessary::bench {

namespace {

// The whole of a small /proc file, or nullopt when it cannot be read (the process is gone).
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
  }
}

std::string proc_path(pid_t pid, std::string_view name) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(name);
}

// The first number after "<name>:" at the start of a line of a status file.
std::optional<std::uint64_t> status_number(std::string_view status, std::string_view name) {
  std::size_t at = 0;
  for (;;) {
    at = status.find(name, at);
    if (at == std::string_view::npos) return std::nullopt;
    const bool line_start = at == 0 || status[at - 1] == '\n';
    const std::size_t colon = at + name.size();
    if (line_start && colon < status.size() && status[colon] == ':') break;
    at = colon;
  }
  std::size_t digits = status.find_first_of("0123456789", at + name.size() + 1);
  if (digits == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(status.data() + digits, status.data() + status.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

// The time on CPU of the live threads in nanoseconds (the first field of each task's schedstat):
// utime and stime count whole clock ticks, too coarse for a phase that takes 0.1 s. A thread
// that ended before the reading is missed; no server thread ends while calls go to 127.0.0.1.
std::optional<double> cpu_seconds_of(pid_t pid) {
  DIR* dir = ::opendir(proc_path(pid, "task").c_str());
  if (dir == nullptr) return std::nullopt;
  std::uint64_t nanoseconds = 0;
  bool any = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const auto stat =
        read_small_file(proc_path(pid, "task/" + std::string(entry->d_name) + "/schedstat"));
    if (!stat) continue;  // ended meanwhile
    std::uint64_t on_cpu = 0;
    const auto [end, error] = std::from_chars(stat->data(), stat->data() + stat->size(), on_cpu);
    if (error != std::errc()) continue;
    nanoseconds += on_cpu;
    any = true;
  }
  ::closedir(dir);
  if (!any) return std::nullopt;
  return static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace

std::optional<ProcessReading> read_process(pid_t pid) {
  const auto status = read_small_file(proc_path(pid, "status"));
  const auto cpu = cpu_seconds_of(pid);
  if (!status || !cpu) return std::nullopt;
  ProcessReading reading;
  reading.rss_kb = status_number(*status, "VmRSS").value_or(0);
  reading.anon_kb = status_number(*status, "RssAnon").value_or(0);
  reading.file_kb = status_number(*status, "RssFile").value_or(0);
  reading.peak_kb = status_number(*status, "VmHWM").value_or(0);
  reading.threads = status_number(*status, "Threads").value_or(0);
  reading.cpu_seconds = *cpu;
  return reading;
}

std::optional<std::size_t> thread_count(pid_t pid) {
  const auto status = read_small_file(proc_path(pid, "status"));
  if (!status) return std::nullopt;
  return status_number(*status, "Threads");
}

std::optional<std::size_t> descriptor_count(pid_t pid) {
  DIR* dir = ::opendir(proc_path(pid, "fd").c_str());
  if (dir == nullptr) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

std::size_t tasks_of_user(uid_t uid) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const auto status = read_small_file(std::string("/proc/") + entry->d_name + "/status");
    if (!status) continue;  // ended meanwhile
    // "Uid:" holds the real, effective, saved and file-system ids; the real one counts.
    if (status_number(*status, "Uid") != uid) continue;
    count += status_number(*status, "Threads").value_or(0);
  }
  ::closedir(dir);
  return count;
}

std::optional<std::uint64_t> process_limit(pid_t pid) {
  const auto limits = read_small_file(proc_path(pid, "limits"));
  if (!limits) return std::nullopt;
  const std::size_t at = limits->find("Max processes");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t digits = limits->find_first_not_of(' ', at + 13);
  if (digits == std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(limits->data() + digits, limits->data() + limits->size(), value);
  if (error != std::errc()) return std::nullopt;  // "unlimited"
  return value;
}

}  // namespace tessary::bench
