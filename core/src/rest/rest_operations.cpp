/*
 * Each RestClient operation below describes one backend call as a Call and sends it through a
 * small set of helpers. A Call holds the method, the path and the error that a 404 should read as.
 * make_request turns it into an http::Request, call_plain adds query pairs and call_with_json adds
 * a JSON body. Both then hand the request to send, which builds a fresh HTTP client with the
 * request timeout and goes through send_request. health and delist_item instead await the exchange
 * themselves, so they can return a result of their own making.
 */
#include <string>
#include <utility>

#include "core/src/rest/arguments.hpp"
#include "core/src/rest/rest_client.hpp"

namespace tessary {
namespace {

using runtime::Task;

// not_found defaults to ITEM_NOT_FOUND; order and conversation calls override it so that a 404 is
// reported as the right kind of missing thing.
struct Call {
  const char* method;
  std::string path;
  ErrorCode not_found = ErrorCode::ITEM_NOT_FOUND;
};

http::Request make_request(const RestClient& client, const Call& call) {
  http::Request request;
  request.method = call.method;
  request.url = join_url(client, call.path);
  return request;
}

// The task owns what it needs: neither the client nor the call has to outlive it.
Task<Outcome> send(const RestClient& client, const Call& call, http::Request request) {
  return send_request(build_http_client(client, REQUEST_TIMEOUT_SECS), std::move(request),
                      call.not_found);
}

// A bodiless request, or a GET with its query pairs.
Task<Outcome> call_plain(const RestClient& client, const Call& call, QueryPairs query = {}) {
  http::Request request = make_request(client, call);
  request.query = std::move(query);
  return send(client, call, std::move(request));
}

Task<Outcome> call_with_json(const RestClient& client, const Call& call, const Json& body) {
  http::Request request = make_request(client, call);
  request.body = http::Body{"application/json", {write_json(body)}};
  return send(client, call, std::move(request));
}

// Builds prefix + decimal id + suffix: id_path("/v1/orders/", 42, "/pay") gives
// "/v1/orders/42/pay", and a negative id keeps its sign, as in "/v1/items/-3".
std::string id_path(std::string_view prefix, std::int64_t id, std::string_view suffix = {}) {
  std::string path(prefix);
  path += std::to_string(id);
  path += suffix;
  return path;
}

// {"text": <text>}: the body member of a message.
Json text_body(std::string_view text) {
  Json body = Json::object();
  body["text"] = std::string(text);
  return body;
}

}  // namespace

Task<Outcome> RestClient::health() const {
  Task<Outcome> request = call_plain(*this, {"GET", "/health"});
  Outcome outcome = co_await request;
  // A failed call is passed on unchanged; the wrapper object is built only on success.
  if (!outcome) co_return outcome;
  Json result = Json::object();
  result["backend"] = base_url;
  // The parsed answer of /health is nested as it came; "status" is "pong" whenever the call itself
  // succeeded.
  result["health"] = std::move(outcome).value();
  result["status"] = "pong";
  co_return result;
}

Task<Outcome> RestClient::search_items(const Json& params) const {
  // The search parameters travel as query pairs made by to_query_pairs, with no body.
  return call_plain(*this, {"GET", "/v1/items"}, to_query_pairs(params));
}

Task<Outcome> RestClient::get_item(std::int64_t item_id) const {
  return call_plain(*this, {"GET", id_path("/v1/items/", item_id)});
}

Task<Outcome> RestClient::list_categories() const {
  return call_plain(*this, {"GET", "/v1/categories"});
}

Task<Outcome> RestClient::get_order(std::int64_t order_id) const {
  // With ORDER_NOT_FOUND, a 404 here reads "Order not found" rather than the item message.
  return call_plain(*this, {"GET", id_path("/v1/orders/", order_id), ErrorCode::ORDER_NOT_FOUND});
}

Task<Outcome> RestClient::get_wallet() const {
  return call_plain(*this, {"GET", "/v1/wallet"});
}

Task<Outcome> RestClient::list_conversations() const {
  return call_plain(*this, {"GET", "/v1/conversations"});
}

Task<Outcome> RestClient::get_messages(std::int64_t conversation_id, const Json& params) const {
  return call_plain(*this,
                    {"GET", id_path("/v1/conversations/", conversation_id, "/messages"),
                     ErrorCode::CONVERSATION_NOT_FOUND},
                    to_query_pairs(params));
}

Task<Outcome> RestClient::get_token_info() const {
  return call_plain(*this, {"GET", "/v1/agent/token/me"});
}

// The body sent is {"body": {"text": message}, "item_id": item_id, "type": "text"}.
Task<Outcome> RestClient::contact_seller(std::int64_t item_id, std::string_view message) const {
  Json body = Json::object();
  body["body"] = text_body(message);
  body["item_id"] = item_id;
  body["type"] = "text";
  return call_with_json(*this, {"POST", "/v1/conversations/contact"}, body);
}

Task<Outcome> RestClient::send_message(std::int64_t conversation_id,
                                       std::string_view content) const {
  Json body = Json::object();
  body["body"] = text_body(content);
  body["type"] = "text";
  return call_with_json(*this,
                        {"POST", id_path("/v1/conversations/", conversation_id, "/messages"),
                         ErrorCode::CONVERSATION_NOT_FOUND},
                        body);
}

Task<Outcome> RestClient::publish_item(const Json& body) const {
  return call_with_json(*this, {"POST", "/v1/items"}, body);
}

Task<Outcome> RestClient::update_item(std::int64_t item_id, const Json& body) const {
  return call_with_json(*this, {"PUT", id_path("/v1/items/", item_id)}, body);
}

// Uses send_checked rather than send_request, so success is decided by the status alone and the
// result is built here from item_id.
Task<Outcome> RestClient::delist_item(std::int64_t item_id) const {
  const Call call{"DELETE", id_path("/v1/items/", item_id)};
  Task<Expected<http::Response>> exchange = send_checked(
      build_http_client(*this, REQUEST_TIMEOUT_SECS), make_request(*this, call), call.not_found);
  const Expected<http::Response> response = co_await exchange;
  if (!response) co_return response.error();
  // The 2xx body may be empty or anything at all: it is not parsed.
  Json result = Json::object();
  result["item_id"] = item_id;
  result["status"] = "delisted";
  co_return result;
}

Task<Outcome> RestClient::place_order(std::int64_t item_id, std::int64_t quantity) const {
  Json body = Json::object();
  body["item_id"] = item_id;
  body["quantity"] = quantity;
  return call_with_json(*this, {"POST", "/v1/orders"}, body);
}

Task<Outcome> RestClient::pay_order(std::int64_t order_id) const {
  Json body = Json::object();
  // The payment method is fixed to "wallet"; the caller cannot choose another.
  body["payment_method"] = "wallet";
  return call_with_json(
      *this, {"POST", id_path("/v1/orders/", order_id, "/pay"), ErrorCode::ORDER_NOT_FOUND}, body);
}

Task<Outcome> RestClient::wallet_withdraw(double amount) const {
  Json body = Json::object();
  // The amount is sent as a JSON number exactly as given; zero or negative values are not checked
  // here.
  body["amount"] = amount;
  return call_with_json(*this, {"POST", "/v1/wallet/withdraw"}, body);
}

// A POST with neither body nor query, which call_plain allows.
Task<Outcome> RestClient::reveal_credential(std::int64_t order_id) const {
  return call_plain(*this, {"POST", id_path("/v1/orders/", order_id, "/reveal-credential"),
                            ErrorCode::ORDER_NOT_FOUND});
}

Task<Outcome> RestClient::confirm_order(std::int64_t order_id) const {
  return call_plain(
      *this, {"POST", id_path("/v1/orders/", order_id, "/confirm"), ErrorCode::ORDER_NOT_FOUND});
}

Task<Outcome> RestClient::deliver_credential(std::int64_t order_id, const Json& credential) const {
  Json body = Json::object();
  // The credential is nested unchanged under "credential".
  body["credential"] = credential;
  return call_with_json(
      *this, {"POST", id_path("/v1/orders/", order_id, "/deliver"), ErrorCode::ORDER_NOT_FOUND},
      body);
}

}  // namespace tessary
