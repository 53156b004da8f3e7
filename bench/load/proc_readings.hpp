#pragma once

// What /proc tells about a running process: memory, CPU, threads and open descriptors.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessary::bench {

struct ProcessReading {
  std::uint64_t rss_kb = 0;   // VmRSS
  std::uint64_t anon_kb = 0;  // RssAnon: the process's own memory
  std::uint64_t file_kb = 0;  // RssFile: mapped files, chiefly the shared libraries
  std::uint64_t peak_kb = 0;  // VmHWM
  std::size_t threads = 0;    // Threads
  double cpu_seconds = 0;     // time on CPU of its live threads
};

std::optional<ProcessReading> read_process(pid_t pid);

// The Threads line of /proc/<pid>/status alone, cheap enough to sample every few milliseconds.
std::optional<std::size_t> thread_count(pid_t pid);

// The entries of /proc/<pid>/fd.
std::optional<std::size_t> descriptor_count(pid_t pid);

// The tasks (threads of every process) whose real user id is `uid`: what RLIMIT_NPROC counts.
std::size_t tasks_of_user(uid_t uid);

// The soft "Max processes" limit from /proc/<pid>/limits; nullopt when unlimited or unreadable.
std::optional<std::uint64_t> process_limit(pid_t pid);

}  // namespace tessary::bench
