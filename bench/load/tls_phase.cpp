#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <future>
#include <optional>

#include "bench/load/mcp_process.hpp"
#include "bench/load/phases.hpp"
#include "bench/load/stand_in.hpp"
#include "core/src/http/http_test_seam.hpp"
#include "core/src/http/root_certificates.hpp"
#include "core/src/rest/rest_client.hpp"
#include "core/src/runtime/runtime.hpp"
#include "tests/support/test_certs.hpp"

namespace {

// Read by run_tls_comparison before and after each phase; the differences give the count for each
// phase.
std::atomic<std::size_t> certificates_read{0};

}  // namespace

// Counts every certificate read from PEM in this process, then reads it with OpenSSL's own
// function: the trust store's parses become visible without a counter in the library.
extern "C" X509* PEM_read_bio_X509(BIO* bio, X509** out, pem_password_cb* callback, void* user) {
  using Real = X509* (*)(BIO*, X509**, pem_password_cb*, void*);
  // Looked up on the first call only: RTLD_NEXT skips this definition and yields the next one in
  // load order, OpenSSL's own.
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "PEM_read_bio_X509"));
  // Without the real function nothing can be read, so the caller sees a failed read.
  if (real == nullptr) return nullptr;
  X509* cert = real(bio, out, callback, user);
  // Only successful reads count, so the null that ends a bundle loop adds nothing.
  if (cert != nullptr) ++certificates_read;
  return cert;
}

namespace tessary::bench {

namespace {

// Microseconds on the given clock: 2 s and 500000 ns give 2e6 + 500 = 2000500.
double cpu_us(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double thread_cpu_us() {
  return cpu_us(CLOCK_THREAD_CPUTIME_ID);
}

// A thread that runs no loop hands its transfers to the fallback loop's thread, so a call's CPU
// is this thread's and that one's.
std::optional<clockid_t> fallback_loop_clock() {
  runtime::EventLoop* const loop = runtime::fallback_loop();
  if (loop == nullptr) return std::nullopt;
  std::promise<std::optional<clockid_t>> clock;
  // pthread_self names the calling thread, so the id must be taken on the loop's own thread; this
  // thread blocks on the future until the posted task has run.
  loop->post([&clock] {
    clockid_t id{};
    clock.set_value(::pthread_getcpuclockid(::pthread_self(), &id) == 0
                        ? std::optional<clockid_t>(id)
                        : std::nullopt);
  });
  return clock.get_future().get();
}

// Per-call costs in call order, plus the text of the first failure; a failing call's times are
// still recorded.
struct CallCosts {
  std::vector<double> cpu_us;
  std::vector<double> wall_us;
  std::string problem;
};

// `calls` get_item calls one after the other from this thread, each timed on its own.
CallCosts sequential_calls(const RestClient& client, std::size_t calls) {
  CallCosts costs;
  // Without this clock the transfers' CPU could not be counted, so no call is made at all.
  const std::optional<clockid_t> transfers = fallback_loop_clock();
  if (!transfers) {
    costs.problem = "the CPU clock of the transfers' thread could not be read";
    return costs;
  }
  // Summed before and after each call, so the difference covers both threads' work.
  const auto call_cpu_us = [&] { return thread_cpu_us() + cpu_us(*transfers); };
  for (std::size_t i = 0; i < calls; ++i) {
    const auto item = static_cast<std::int64_t>(i) + 1;
    const double cpu_before = call_cpu_us();
    const auto wall_before = Clock::now();
    // sync_wait blocks until the call completes; the times are pushed before the outcome is
    // checked.
    const Outcome outcome = runtime::sync_wait(client.get_item(item));
    costs.cpu_us.push_back(call_cpu_us() - cpu_before);
    costs.wall_us.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - wall_before).count());
    if (!outcome) {
      costs.problem = "call " + std::to_string(item) + ": " + outcome.error().display_text();
      return costs;
    }
    const Json& value = outcome.value();
    const auto id = value.find("id");
    if (id == value.end() || !id->is_number_integer() || id->get<std::int64_t>() != item) {
      costs.problem = "call " + std::to_string(item) + " did not return its item";
      return costs;
    }
  }
  return costs;
}

// The median of all but the first call, which also pays the process's one-time set-up.
double later_median(const std::vector<double>& values) {
  // With fewer than two values there is no later call: an empty vector gives 0, and a single value
  // is returned as it is.
  if (values.size() < 2) return values.empty() ? 0 : values.front();
  return median(std::vector<double>(values.begin() + 1, values.end()));
}

// The CPU time of reading the built-in bundle into a store of its own, once.
double bundle_parse_cpu_us() {
  const double before = thread_cpu_us();
  X509_STORE* store = X509_STORE_new();
  // BIO_new_mem_buf takes its length as an int.
  BIO* bio = BIO_new_mem_buf(http::detail::kRootCertificatesPem,
                             static_cast<int>(http::detail::kRootCertificatesPemSize));
  if (store != nullptr && bio != nullptr) {
    // This goes through the counting definition above, but it runs after every count in
    // run_tls_comparison has been taken.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      // X509_STORE_add_cert takes its own reference, so the local one is dropped on each pass.
      X509_free(cert);
    }
  }
  // Both frees accept null, so they run whether or not the allocations succeeded.
  BIO_free(bio);
  X509_STORE_free(store);
  return thread_cpu_us() - before;
}

}  // namespace

TlsResult run_tls_comparison(std::size_t calls) {
  TlsResult result;
  result.calls = calls;
  const testing::TestCertificateAuthority authority("tessary-load CA");
  const testing::LeafCertificate leaf = authority.issue({"localhost"}, {"127.0.0.1"});
  http::add_trusted_root_for_testing(authority.pem());

  StandInOptions options;
  options.delay = std::chrono::milliseconds(0);
  options.threads = 4;
  StandIn plain(options);
  StandIn tls(options, leaf.cert.get(), leaf.key.get());
  if (!plain.running() || !tls.running()) {
    result.problem = "the local stand-ins did not start";
    return result;
  }

  // The count is taken after the HTTP calls, so any certificate read during them is not charged to
  // HTTPS.
  const CallCosts http_costs = sequential_calls(RestClient{plain.base_url(), "bench-token"}, calls);
  result.certificates_before = certificates_read.load();
  if (!http_costs.problem.empty()) {
    result.problem = "http " + http_costs.problem;
    return result;
  }
  const RestClient secure{tls.base_url(), "bench-token"};
  // A single HTTPS call on its own, so whatever the first secure request loads once lands in
  // certificates_first_call.
  const CallCosts first = sequential_calls(secure, 1);
  result.certificates_first_call = certificates_read.load() - result.certificates_before;
  if (!first.problem.empty()) {
    result.problem = "https " + first.problem;
    return result;
  }
  // A fresh mark, so certificates_later holds only the reads made during the repeated calls.
  const std::size_t mark = certificates_read.load();
  const CallCosts https_costs = sequential_calls(secure, calls);
  result.certificates_later = certificates_read.load() - mark;
  if (!https_costs.problem.empty()) {
    result.problem = "https " + https_costs.problem;
    return result;
  }

  // HTTP drops its first call, which pays the process's set-up; HTTPS takes the median of every
  // later call, since its first was measured apart.
  result.http_cpu_us = later_median(http_costs.cpu_us);
  result.http_wall_us = later_median(http_costs.wall_us);
  result.https_first_cpu_us = first.cpu_us.front();
  result.https_cpu_us = median(https_costs.cpu_us);
  result.https_wall_us = median(https_costs.wall_us);
  result.bundle_parse_cpu_us = bundle_parse_cpu_us();
  return result;
}

}  // namespace tessary::bench
