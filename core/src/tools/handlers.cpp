/*
 * Turns a tool name and its JSON arguments into the task of one REST request. dispatch_tool scans
 * kRoutes by exact name and calls the matching handler, which checks its arguments before anything
 * is sent. Where a reader or a presence check fails, the handler returns at_once with that error,
 * so the caller awaits a finished task and no request goes out. Otherwise the handler builds query
 * parameters or a body from the arguments and returns the client's task. Optional members are
 * forwarded only when present and not null, or, for publish_item, only when is_truthy holds.
 */
#include "core/src/tools/handlers.hpp"

#include <array>
#include <cstdint>

#include "core/src/rest/arguments.hpp"
#include "core/src/tools/upload.hpp"

namespace tessary {
namespace {

using runtime::Task;

// Every handler checks its arguments at once and hands back the task of its one request; the
// task owns what it sends, so neither the arguments nor these locals have to outlive it.
using Handler = Task<Outcome> (*)(const RestClient&, const Json&);

// The outcome of a call that ends before any request.
Task<Outcome> at_once(Outcome outcome) {
  // Ends on its first resumption with the given outcome, so a handler returns the same
  // Task<Outcome> type for an argument error as for a real request.
  co_return outcome;
}

// Copies the members that are present and not null under their own keys.
void copy_present(const Json& arguments, Json& into, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    // A missing member (null pointer) and an explicit JSON null are both skipped, so an optional
    // field is never sent as null.
    const Json* value = find_member(arguments, key);
    if (value != nullptr && !value->is_null()) into[std::string(key)] = *value;
  }
}

// Runs `op` with the id read under `key`, or fails with the reader's error.
template <class Op>
Task<Outcome> with_id(const Json& arguments, std::string_view key, Op op) {
  // The id is read before op runs, so a bad id ends the call at once and none of op's own checks
  // or work happen; any check inside op comes after the id in the failure order.
  const Expected<std::int64_t> id = require_i64(arguments, key);
  if (!id) return at_once(id.error());
  return op(id.value());
}

Task<Outcome> ping(const RestClient& client, const Json&) {
  return client.health();
}

Task<Outcome> search_items(const RestClient& client, const Json& arguments) {
  Json params = Json::object();
  const Json* q = find_member(arguments, "q");
  // The tool's "q" argument is sent as "keyword", while the other filters keep their names.
  // Example: {"q": "phone", "limit": 5, "sort": null} gives {"keyword": "phone", "limit": 5}.
  if (q != nullptr && !q->is_null()) params["keyword"] = *q;
  copy_present(arguments, params, {"category_id", "min_price", "max_price", "sort", "limit"});
  return client.search_items(params);
}

Task<Outcome> get_item(const RestClient& client, const Json& arguments) {
  // The lambda runs inside with_id before get_item returns, so its reference captures of client
  // and arguments are used only while the caller's values are still in scope.
  return with_id(arguments, "item_id", [&](std::int64_t id) { return client.get_item(id); });
}

Task<Outcome> list_categories(const RestClient& client, const Json&) {
  return client.list_categories();
}

Task<Outcome> get_order(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "order_id", [&](std::int64_t id) { return client.get_order(id); });
}

Task<Outcome> get_wallet(const RestClient& client, const Json&) {
  return client.get_wallet();
}

Task<Outcome> list_conversations(const RestClient& client, const Json&) {
  return client.list_conversations();
}

Task<Outcome> get_messages(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "conversation_id", [&](std::int64_t id) {
    Json params = Json::object();
    // Only limit and before become query parameters; conversation_id is passed to get_messages on
    // its own.
    copy_present(arguments, params, {"limit", "before"});
    return client.get_messages(id, params);
  });
}

Task<Outcome> upload(const RestClient& client, const Json& arguments) {
  // Argument checks and the request are all left to upload_image.
  return upload_image(client, arguments);
}

Task<Outcome> publish_item(const RestClient& client, const Json& arguments) {
  // Checks run in the order title, description, price, category_id, and the first failure is
  // returned: a call missing both title and price reports only title.
  const Expected<std::string_view> title = require_str(arguments, "title");
  if (!title) return at_once(title.error());
  const Expected<std::string_view> description = require_str(arguments, "description");
  if (!description) return at_once(description.error());
  const Json* price = find_member(arguments, "price");
  // price is only required to be present; its JSON value goes into the body as given.
  if (price == nullptr) return at_once(ApiError::invalid_args("missing price"));
  const Expected<std::int64_t> category_id = require_i64(arguments, "category_id");
  if (!category_id) return at_once(category_id.error());

  Json body = Json::object();
  body["title"] = std::string(title.value());
  body["description"] = std::string(description.value());
  body["price"] = *price;
  body["category_id"] = category_id.value();
  // These optional fields use is_truthy rather than copy_present's null test, so a value that
  // is_truthy rejects is left out of the body.
  for (const std::string_view key : {"condition", "structured_attributes", "image_ids"}) {
    const Json* value = find_member(arguments, key);
    if (value != nullptr && is_truthy(*value)) body[std::string(key)] = *value;
  }
  return client.publish_item(body);
}

Task<Outcome> update_item(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "item_id", [&](std::int64_t id) {
    Json body = Json::object();
    // update_body_entries decides which fields make up the body; each value is moved out of the
    // returned entries into it.
    for (auto& [name, value] : update_body_entries(arguments)) body[name] = std::move(value);
    return client.update_item(id, body);
  });
}

Task<Outcome> delist_item(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "item_id", [&](std::int64_t id) { return client.delist_item(id); });
}

Task<Outcome> contact_seller(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "item_id", [&](std::int64_t id) -> Task<Outcome> {
    const Expected<std::string_view> message = require_str(arguments, "message");
    // message is checked only after item_id has been read, so a call missing both reports the
    // item_id error.
    if (!message) return at_once(message.error());
    return client.contact_seller(id, message.value());
  });
}

Task<Outcome> send_message(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "conversation_id", [&](std::int64_t id) -> Task<Outcome> {
    const Expected<std::string_view> content = require_str(arguments, "content");
    if (!content) return at_once(content.error());
    // content is checked only after conversation_id, in the same order as contact_seller.
    return client.send_message(id, content.value());
  });
}

// Any JSON integer within the signed range; 1 for everything else, absence included.
std::int64_t quantity_of(const Json& arguments) {
  const Expected<std::int64_t> quantity = require_i64(arguments, "quantity");
  return quantity ? quantity.value() : 1;
}

Task<Outcome> place_order(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "item_id",
                 [&](std::int64_t id) { return client.place_order(id, quantity_of(arguments)); });
}

Task<Outcome> pay_order(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "order_id", [&](std::int64_t id) { return client.pay_order(id); });
}

Task<Outcome> wallet_withdraw(const RestClient& client, const Json& arguments) {
  const Json* amount = find_member(arguments, "amount");
  // A non-number amount, such as the string "5", is reported as missing; integer and fractional
  // numbers both pass and are read as double.
  if (amount == nullptr || !amount->is_number()) {
    return at_once(ApiError::invalid_args("missing amount"));
  }
  return client.wallet_withdraw(amount->get<double>());
}

Task<Outcome> reveal_credential(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "order_id",
                 [&](std::int64_t id) { return client.reveal_credential(id); });
}

Task<Outcome> confirm_order(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "order_id", [&](std::int64_t id) { return client.confirm_order(id); });
}

Task<Outcome> deliver_credential(const RestClient& client, const Json& arguments) {
  return with_id(arguments, "order_id", [&](std::int64_t id) -> Task<Outcome> {
    const Json* credential = find_member(arguments, "credential");
    // Only presence is checked here; the credential's JSON value is forwarded unchanged.
    if (credential == nullptr) return at_once(ApiError::invalid_args("missing credential"));
    return client.deliver_credential(id, *credential);
  });
}

// Ties a tool name to its handler; dispatch_tool compares the name exactly, case included.
struct Route {
  std::string_view name;
  Handler handler;
};

// The twenty tools, in the order of the tool table.
constexpr std::array<Route, 20> kRoutes{{
    {"ping", ping},
    {"search_items", search_items},
    {"get_item", get_item},
    {"list_categories", list_categories},
    {"get_order", get_order},
    {"get_wallet", get_wallet},
    {"list_conversations", list_conversations},
    {"get_messages", get_messages},
    {"upload_image", upload},
    {"publish_item", publish_item},
    {"update_item", update_item},
    {"delist_item", delist_item},
    {"contact_seller", contact_seller},
    {"send_message", send_message},
    {"place_order", place_order},
    {"pay_order", pay_order},
    {"wallet_withdraw", wallet_withdraw},
    {"reveal_credential", reveal_credential},
    {"confirm_order", confirm_order},
    {"deliver_credential", deliver_credential},
}};

}  // namespace

Task<Outcome> dispatch_tool(std::string_view name, const RestClient& client,
                            const Json& arguments) {
  // Linear search over twenty entries, first match wins, so a name listed twice would reach only
  // its first handler.
  for (const Route& route : kRoutes) {
    if (route.name == name) return route.handler(client, arguments);
  }
  // An unknown name is not treated as an argument error: it resolves at once to server_error and
  // no request is made.
  return at_once(ApiError::server_error());
}

}  // namespace tessary
