#include <curl/curl.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "bench/load/mcp_process.hpp"
#include "bench/load/phases.hpp"
#include "bench/load/stand_in.hpp"

namespace tessary::bench {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  // Returning size * count tells curl that every byte was taken; any other value would make the
  // transfer fail.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct Slot {
  bool ok = false;
  double latency_us = 0;
  std::string problem;
};

// One GET on a connection of its own, as the server makes each of its calls.
Slot fetch(const std::string& url, curl_slist* headers, std::chrono::milliseconds patience,
           long long item) {
  Slot slot;
  std::string body;
  const auto begin = Clock::now();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    slot.problem = "no curl handle";
    return slot;
  }
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // NOSIGNAL keeps curl from using signals for its timeouts, which matters with many threads. The
  // empty proxy string turns off proxies taken from the environment. FORBID_REUSE closes the
  // connection after each transfer.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(patience.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  // The latency includes creating and cleaning up the handle, not only the transfer.
  slot.latency_us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
  if (code != CURLE_OK) {
    slot.problem = std::string("floor request failed: ") + curl_easy_strerror(code);
  } else if (status != 200 || body != item_json(item)) {
    slot.problem = "floor answer " + std::to_string(status) + ": " + body.substr(0, 200);
  } else {
    slot.ok = true;
  }
  return slot;
}

}  // namespace

ThroughputRun run_floor(const std::string& base_url, std::size_t calls, std::size_t window,
                        std::chrono::milliseconds patience) {
  static std::once_flag once;
  // call_once keeps global initialization to one call across repeated runs. The header list is
  // shared by all workers and freed only after they have joined.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Agent bench-token");

  std::vector<Slot> slots(calls);
  std::atomic<std::size_t> next{0};
  std::mutex cpu_mutex;
  double cpu_seconds = 0;
  auto worker = [&] {
    for (;;) {
      // fetch_add hands each index to exactly one worker. Once indices run out, each worker reads
      // its own thread CPU clock and adds it under cpu_mutex before leaving.
      const std::size_t index = next.fetch_add(1);
      if (index >= calls) {
        timespec used{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        std::lock_guard lock(cpu_mutex);
        cpu_seconds += static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
        return;
      }
      const auto item = static_cast<long long>(index) + 1;
      // Index i asks for item i + 1. Each worker writes only the slots of its own indices, and the
      // vector was sized up front, so slots needs no lock.
      slots[index] = fetch(base_url + std::string(kItemPrefix) + std::to_string(item), headers,
                           patience, item);
    }
  };
  const auto begin = Clock::now();
  std::vector<std::thread> threads;
  // The thread count is min(window, calls), with a minimum of 1. Window 16 with 1000 calls gives
  // 16 threads; zero calls still starts one thread, which finds no work and exits.
  const std::size_t count = std::max<std::size_t>(std::min(window, calls), 1);
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  ThroughputRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  // This counts only the worker threads' CPU time, not the calling thread's.
  run.cpu_seconds = cpu_seconds;
  curl_slist_free_all(headers);

  run.tally.sent = calls;
  for (const Slot& slot : slots) {
    if (slot.ok) {
      ++run.tally.answered;
      run.latencies_us.push_back(slot.latency_us);
    } else {
      ++run.tally.failed;
      if (run.tally.first_problem.empty()) run.tally.first_problem = slot.problem;
    }
  }
  return run;
}

}  // namespace tessary::bench
