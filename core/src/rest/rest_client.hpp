#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/http/http_client.hpp"
#include "core/src/json/json.hpp"
#include "core/src/rest/error.hpp"
#include "core/src/rest/upload_file.hpp"
#include "core/src/runtime/task.hpp"

namespace tessary {

inline constexpr std::string_view DEFAULT_BASE_URL = "https://api.tessary.com/api";
inline constexpr std::uint64_t REQUEST_TIMEOUT_SECS = 10;
inline constexpr std::uint64_t UPLOAD_TIMEOUT_SECS = 60;

// The configuration, read once at start-up; one operation per marketplace endpoint, each a task
// that the client must outlive.
struct RestClient {
  std::string base_url;
  std::string agent_token;

  static RestClient from_env();

  runtime::Task<Outcome> health() const;
  runtime::Task<Outcome> search_items(const Json& params) const;
  runtime::Task<Outcome> get_item(std::int64_t item_id) const;
  runtime::Task<Outcome> list_categories() const;
  runtime::Task<Outcome> get_order(std::int64_t order_id) const;
  runtime::Task<Outcome> get_wallet() const;
  runtime::Task<Outcome> list_conversations() const;
  runtime::Task<Outcome> get_messages(std::int64_t conversation_id, const Json& params) const;
  runtime::Task<Outcome> get_token_info() const;
  runtime::Task<Outcome> contact_seller(std::int64_t item_id, std::string_view message) const;
  runtime::Task<Outcome> send_message(std::int64_t conversation_id, std::string_view content) const;
  runtime::Task<Outcome> publish_item(const Json& body) const;
  runtime::Task<Outcome> update_item(std::int64_t item_id, const Json& body) const;
  runtime::Task<Outcome> delist_item(std::int64_t item_id) const;
  runtime::Task<Expected<std::vector<std::string>>> upload_images(
      std::vector<UploadFile> files) const;
  runtime::Task<Outcome> place_order(std::int64_t item_id, std::int64_t quantity) const;
  runtime::Task<Outcome> pay_order(std::int64_t order_id) const;
  runtime::Task<Outcome> wallet_withdraw(double amount) const;
  runtime::Task<Outcome> reveal_credential(std::int64_t order_id) const;
  runtime::Task<Outcome> confirm_order(std::int64_t order_id) const;
  runtime::Task<Outcome> deliver_credential(std::int64_t order_id, const Json& credential) const;
};

// base_url immediately followed by path: no slash added, removed or merged.
std::string join_url(const RestClient& client, std::string_view path);

// A fresh client with the total timeout and, when the token forms a valid value, the
// Authorization header "Agent <token>".
http::Client build_http_client(const RestClient& client, std::uint64_t timeout_secs);

// Sends and reads the whole answer: the 2xx answer; SERVER_ERROR when none came; any other
// status mapped to its error.
runtime::Task<Expected<http::Response>> send_checked(http::Client client, http::Request request,
                                                     ErrorCode not_found);

// As `send_checked`, then the 2xx body's JSON value; SERVER_ERROR when it is not JSON.
runtime::Task<Outcome> send_request(http::Client client, http::Request request,
                                    ErrorCode not_found);

}  // namespace tessary
