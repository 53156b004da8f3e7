#include "core/src/http/transfer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/src/http/curl_library.hpp"
#include "core/src/runtime/runtime.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/proxy_server.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/thread_count.hpp"

namespace tessary::http {
namespace {

using namespace std::chrono_literals;
using runtime::EventLoop;
using runtime::Outcome;
using runtime::Runtime;
using runtime::Task;

constexpr auto kWait = 60s;
constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

const detail::CurlLibrary& curl() {
  return *detail::curl_library();
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A raw easy handle for a GET of `url` whose body is collected.
class Easy {
 public:
  explicit Easy(const std::string& url, long timeout_ms = 20'000) : handle_(curl().easy_init()) {
    curl().easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl().easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle_, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl().easy_setopt(handle_, CURLOPT_WRITEFUNCTION, collect);
    curl().easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
  }
  ~Easy() { curl().easy_cleanup(handle_); }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  CURL* get() const { return handle_; }
  const std::string& body() const { return body_; }
  long status() const {
    long status = 0;
    curl().easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  CURL* handle_;
  std::string body_;
};

// What one awaited transfer gave, and where its task was before and after the await.
struct Fetched {
  CURLcode result = CURLE_FAILED_INIT;
  EventLoop* started_on = nullptr;
  EventLoop* resumed_on = nullptr;
};

Task<Fetched> fetch(Easy* easy) {
  Fetched fetched;
  fetched.started_on = EventLoop::current();
  fetched.result = co_await transfer(easy->get());
  fetched.resumed_on = EventLoop::current();
  co_return fetched;
}

Task<std::vector<Fetched>> fetch_in_a_row(Easy* easy, int times) {
  std::vector<Fetched> all;
  for (int i = 0; i < times; ++i) {
    Fetched fetched = co_await fetch(easy);
    all.push_back(fetched);
  }
  co_return all;
}

std::unique_ptr<Runtime> make_runtime(std::size_t workers) {
  auto made = Runtime::create(workers);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Runtime>>(made));
  return std::move(std::get<std::unique_ptr<Runtime>>(made));
}

// Runs `task` on `loop` and waits for its value; nullopt when it did not end in time.
template <class T>
std::optional<T> run_on(EventLoop& loop, Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  runtime::spawn(loop, std::move(task),
                 [promise](Outcome<T> outcome) { promise->set_value(std::move(outcome.value())); });
  if (future.wait_for(kWait) != std::future_status::ready) return std::nullopt;
  return future.get();
}

class Transfers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(detail::curl_library(), nullptr); }
};

TEST_F(Transfers, RunsOneExchangeAndResumesOnItsWorker) {
  testing::LocalServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  Easy easy(server.base_url() + "/one");
  auto runtime = make_runtime(2);
  // The same handle again at once after each exchange, on the same multi handle.
  const auto fetched = run_on(runtime->worker(1), fetch_in_a_row(&easy, 3));
  ASSERT_TRUE(fetched);
  ASSERT_EQ(fetched->size(), 3u);
  for (const Fetched& one : *fetched) {
    EXPECT_EQ(one.result, CURLE_OK);
    EXPECT_EQ(one.started_on, &runtime->worker(1));
    EXPECT_EQ(one.resumed_on, &runtime->worker(1));
  }
  EXPECT_EQ(easy.status(), 200);
  EXPECT_EQ(easy.body(), "hellohellohello");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Transfers, RunsAThousandAtOnceOnTwoWorkersWithoutAThreadMore) {
  constexpr std::size_t kTransfers = 1000;
  testing::ScriptedServer server(kOk, /*held=*/true);
  std::vector<std::unique_ptr<Easy>> handles;
  for (std::size_t i = 0; i < kTransfers; ++i) {
    handles.push_back(std::make_unique<Easy>(server.base_url() + "/" + std::to_string(i)));
  }
  std::mutex mutex;
  std::vector<Fetched> done;
  std::promise<void> all_done;
  // Made last, so ended first: no transfer outlives the handles and the records above.
  auto runtime = make_runtime(2);
  const std::size_t threads = testing::thread_count();
  for (auto& easy : handles) {
    runtime->spawn(fetch(easy.get()), [&](Outcome<Fetched> outcome) {
      std::lock_guard lock(mutex);
      done.push_back(outcome.value());
      if (done.size() == kTransfers) all_done.set_value();
    });
  }
  // Every request is in before any is answered: all of them are in flight together.
  ASSERT_TRUE(server.wait_for_requests(kTransfers, kWait));
  EXPECT_EQ(testing::thread_count(), threads);
  server.release();
  ASSERT_EQ(all_done.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(testing::thread_count(), threads);
  std::lock_guard lock(mutex);
  for (const Fetched& one : done) {
    EXPECT_EQ(one.result, CURLE_OK);
    EXPECT_NE(one.started_on, nullptr);
    EXPECT_EQ(one.resumed_on, one.started_on);
  }
  for (const auto& easy : handles) EXPECT_EQ(easy->body(), "ok");
}

TEST_F(Transfers, TimesOutThroughTheLoopsTimer) {
  testing::SilentServer server;  // connects, never answers: only the timer can end it
  Easy easy(server.base_url() + "/", 300);
  auto runtime = make_runtime(1);
  const auto fetched = run_on(runtime->worker(0), fetch(&easy));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->result, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(fetched->resumed_on, &runtime->worker(0));
}

TEST_F(Transfers, RunsOnTheSharedLoopWhenAwaitedFromAThreadWithoutOne) {
  testing::ScriptedServer server(kOk);
  Easy easy(server.base_url() + "/");
  ASSERT_EQ(EventLoop::current(), nullptr);
  const Fetched fetched = runtime::sync_wait(fetch(&easy));
  EXPECT_EQ(fetched.result, CURLE_OK);
  EXPECT_EQ(fetched.started_on, nullptr);
  EXPECT_EQ(fetched.resumed_on, runtime::fallback_loop());
  EXPECT_EQ(easy.body(), "ok");
}

struct EarlyEnd {
  const char* name;
  const char* reply;  // sent after the request head, then the connection closes
};

void PrintTo(const EarlyEnd& row, std::ostream* os) {
  *os << row.name;
}

const EarlyEnd kEarlyEnds[] = {
    {"NothingAnswered", ""},
    {"ChunkCutShort", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
    {"BodyCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
};

class ServerEndsEarly : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(ServerEndsEarly, FailsAsAPerformWouldAndTheWorkerGoesOn) {
  ASSERT_NE(detail::curl_library(), nullptr);
  testing::ScriptedServer early(GetParam().reply);
  Easy performed(early.base_url() + "/");
  const CURLcode expected = curl().easy_perform(performed.get());
  ASSERT_NE(expected, CURLE_OK);

  Easy awaited(early.base_url() + "/");
  testing::ScriptedServer good(kOk);
  Easy next(good.base_url() + "/");
  auto runtime = make_runtime(1);
  const auto failed = run_on(runtime->worker(0), fetch(&awaited));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->result, expected);

  const auto fetched = run_on(runtime->worker(0), fetch(&next));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->result, CURLE_OK);
  EXPECT_EQ(next.body(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Transfers, ServerEndsEarly, ::testing::ValuesIn(kEarlyEnds),
                         testing::case_name<EarlyEnd>);

}  // namespace
}  // namespace tessary::http
