/*
 * Keeps the fixed table of the twenty tools and turns its rows into ToolDef records. Each row
 * stores plain metadata plus a function that builds the JSON Schema of the tool's arguments from
 * small helpers; each helper makes one property object, and object_schema wraps them in a
 * properties map with an optional required list. A record is made fresh from its row each time, so
 * every call to all_tools or find_tool builds its schemas anew. tools_for_scopes builds the full
 * list and then removes each tool whose required scope is not in the given set, keeping table
 * order.
 */
#include "core/src/tools/registry.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

namespace tessary {
namespace {

// Must match the number of rows written in kTools: more rows fail to compile, while fewer would
// leave trailing rows with an empty name and a null schema pointer.
constexpr std::size_t kToolCount = 20;

// Names of the sandbox limits listed for pay_order and wallet_withdraw; a row holds only a span
// over these, which stays valid because the arrays have static storage.
constexpr std::array<std::string_view, 2> kPayOrderLimits{"per_tx_limit", "balance_limit"};
constexpr std::array<std::string_view, 2> kWithdrawLimits{"per_tx_limit", "daily_spend"};

// Integers are held as signed 64-bit values so that the writer never sees a double for them.
struct IntegerBounds {
  std::optional<std::int64_t> default_value = std::nullopt;
  std::optional<std::int64_t> minimum = std::nullopt;
  std::optional<std::int64_t> maximum = std::nullopt;
};

// A lower bound is all that is needed: its one use is wallet_withdraw's amount with minimum 0.01.
struct NumberBounds {
  std::optional<double> minimum;
};

// Every property helper starts from this one-key object, {"type": type}.
Json typed(std::string_view type) {
  Json prop = Json::object();
  prop["type"] = std::string(type);
  return prop;
}

Json typed(std::string_view type, std::string_view description) {
  Json prop = typed(type);
  prop["description"] = std::string(description);
  return prop;
}

// The overloads without a description give a bare {"type": ...}; the table uses them for
// update_item's fields and for search_items' limit.
Json string_prop() {
  return typed("string");
}
Json string_prop(std::string_view description) {
  return typed("string", description);
}
Json number_prop() {
  return typed("number");
}
Json number_prop(std::string_view description) {
  return typed("number", description);
}
Json object_prop() {
  return typed("object");
}
Json object_prop(std::string_view description) {
  return typed("object", description);
}
// Takes a description only; bounded integers go through the IntegerBounds overload, so one
// property never carries both.
Json integer_prop(std::string_view description) {
  return typed("integer", description);
}

// Each key appears only when its bound is set. Example: {.default_value = 20, .maximum = 100}
// gives {"type": "integer", "default": 20, "maximum": 100} with no "minimum".
Json integer_prop(IntegerBounds bounds) {
  Json prop = typed("integer");
  if (bounds.default_value) prop["default"] = *bounds.default_value;
  if (bounds.minimum) prop["minimum"] = *bounds.minimum;
  if (bounds.maximum) prop["maximum"] = *bounds.maximum;
  return prop;
}

// Example: the amount property becomes {"type": "number", "description": "Amount to withdraw
// (CNY)", "minimum": 0.01}.
Json number_prop(std::string_view description, NumberBounds bounds) {
  Json prop = number_prop(description);
  if (bounds.minimum) prop["minimum"] = *bounds.minimum;
  return prop;
}

// Example: {"type": "array", "description": ..., "items": {"type": "string"}}, used for paths and
// image_ids.
Json array_of_strings(std::string_view description) {
  Json prop = typed("array", description);
  prop["items"] = typed("string");
  return prop;
}

// The values keep the order they are given in the "enum" list.
Json enum_prop(std::initializer_list<std::string_view> values) {
  Json prop = typed("string");
  Json list = Json::array();
  for (std::string_view value : values) list.push_back(std::string(value));
  prop["enum"] = std::move(list);
  return prop;
}

// The table uses this only for sort, whose default "newest" is one of its listed values.
Json enum_prop(std::initializer_list<std::string_view> values, std::string_view default_value) {
  Json prop = enum_prop(values);
  prop["default"] = std::string(default_value);
  return prop;
}

using Properties = std::initializer_list<std::pair<std::string_view, Json>>;

Json object_schema(Properties properties, std::initializer_list<std::string_view> required = {}) {
  Json schema = Json::object();
  schema["type"] = "object";
  Json props = Json::object();
  // Each property object is copied in under its name, so the table's Json values are left
  // untouched.
  for (const auto& [name, prop] : properties) props[std::string(name)] = prop;
  schema["properties"] = std::move(props);
  // "required" is written only when names are given, so list_categories, get_wallet and
  // list_conversations get just "type" and "properties".
  if (required.size() != 0) {
    Json list = Json::array();
    for (std::string_view name : required) list.push_back(std::string(name));
    schema["required"] = std::move(list);
  }
  return schema;
}

// A schema that takes no arguments and says so.
Json closed_empty_schema() {
  // Only ping uses this form; the other tools without arguments build object_schema({}) and leave
  // out additionalProperties.
  Json schema = object_schema({});
  schema["additionalProperties"] = false;
  return schema;
}

// The fields of a record, with the schema as the function that builds it.
struct ToolRow {
  std::string_view name;
  std::string_view required_scope;
  // In the table it runs from 0 (ping) to 4 (the order, payment and credential tools).
  std::uint8_t tool_level = 0;
  // In the table only publish_item sets it.
  bool tool_flag = false;
  // A span rather than an owning container keeps the row usable in a constexpr table; it must
  // point at storage that outlives every ToolDef made from it, as the static limit arrays do.
  std::span<const std::string_view> sandbox_limits;
  std::string_view description;
  // Each row's lambda captures nothing, so it converts to this pointer; every call builds a new
  // Json value.
  Json (*schema)() = nullptr;
};

// The table in its fixed order; each schema is built when a record is made from its row.
constexpr std::array<ToolRow, kToolCount> kTools{{
    {
        .name = "ping",
        .required_scope = "items:read",
        .tool_level = 0,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Connectivity check. Returns 'pong' and backend health status.",
        .schema = [] { return closed_empty_schema(); },
    },
    {
        .name = "search_items",
        .required_scope = "items:read",
        .tool_level = 1,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Search items listed on Tessary. Supports keyword + category + price range "
                       "filtering. Results include trust_score (may be null until computed) — when "
                       "present, prefer items with a higher trust_score.",
        .schema =
            [] {
              // Names here are the tool's own argument names; the handler sends "q" as "keyword".
              // limit defaults to 20 with at most 100, and sort defaults to "newest".
              return object_schema({
                  {"q", string_prop("Search keywords")},
                  {"category_id", integer_prop("Filter by category ID")},
                  {"min_price", number_prop("Minimum price (CNY)")},
                  {"max_price", number_prop("Maximum price (CNY)")},
                  {"sort", enum_prop({"newest", "price_asc", "price_desc"}, "newest")},
                  {"limit", integer_prop({.default_value = 20, .maximum = 100})},
              });
            },
    },
    {
        .name = "get_item",
        .required_scope = "items:read",
        .tool_level = 1,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Get detailed information about a specific item including seller info, "
                       "trust_score, and structured attributes.",
        .schema =
            [] {
              // item_id is typed integer, the same name the handler reads with require_i64.
              return object_schema({{"item_id", integer_prop("Item ID")}}, {"item_id"});
            },
    },
    {
        .name = "list_categories",
        .required_scope = "items:read",
        .tool_level = 1,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "List all available item categories on Tessary.",
        .schema = [] { return object_schema({}); },
    },
    {
        .name = "get_order",
        .required_scope = "orders:read",
        .tool_level = 1,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Get the current status and details of one of your orders (state, price, "
                       "shipping, settlement).",
        .schema =
            [] {
              // Same one-argument shape as get_item, keyed by order_id.
              return object_schema({{"order_id", integer_prop("Order ID")}}, {"order_id"});
            },
    },
    {
        .name = "get_wallet",
        .required_scope = "payment:spend",
        .tool_level = 1,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Get the current user's wallet balance and recent transactions.",
        .schema = [] { return object_schema({}); },
    },
    {
        .name = "list_conversations",
        .required_scope = "messages:read",
        .tool_level = 1,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "List the current user's message conversations with other users.",
        .schema = [] { return object_schema({}); },
    },
    {
        .name = "get_messages",
        .required_scope = "messages:read",
        .tool_level = 1,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Get messages in a specific conversation. Returns messages in reverse "
                       "chronological order.",
        .schema =
            [] {
              // Only conversation_id is required; limit defaults to 50 with at most 200, and
              // before is a string cursor.
              return object_schema(
                  {
                      {"conversation_id", integer_prop("Conversation ID")},
                      {"limit", integer_prop({.default_value = 50, .maximum = 200})},
                      {"before", string_prop("ISO timestamp cursor for pagination")},
                  },
                  {"conversation_id"});
            },
    },
    {
        .name = "upload_image",
        .required_scope = "items:publish",
        .tool_level = 3,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Upload one or more local image files for a listing. Returns opaque image "
                       "ids (NOT URLs). Pass these ids to publish_item/update_item via image_ids. "
                       "Files are read from the local filesystem where this tool runs.",
        .schema =
            [] {
              // paths is the single argument and is required; each item must be a string.
              return object_schema(
                  {{"paths", array_of_strings("Local image file paths to upload")}}, {"paths"});
            },
    },
    {
        .name = "publish_item",
        .required_scope = "items:publish",
        .tool_level = 3,
        .tool_flag = true,
        .sandbox_limits = {},
        .description = "Publish a new item listing on Tessary. For categories with schema support, "
                       "structured_attributes will be validated against the category schema "
                       "(Helmsmate-assisted).",
        .schema =
            [] {
              // The four required names are the ones publish_item checks before sending;
              // condition, structured_attributes and image_ids are optional.
              return object_schema(
                  {
                      {"title", string_prop("Item title")},
                      {"description", string_prop("Item description")},
                      {"price", number_prop("Price in CNY")},
                      {"category_id", integer_prop("Category ID")},
                      {"condition", enum_prop({"new", "almost_new", "used"})},
                      {"structured_attributes",
                       object_prop("Category-specific attributes (e.g. {\"brand\": \"Apple\", "
                                   "\"storage_gb\": 256})")},
                      {"image_ids", array_of_strings("Image ids from upload_image")},
                  },
                  {"title", "description", "price", "category_id"});
            },
    },
    {
        .name = "update_item",
        .required_scope = "items:edit",
        .tool_level = 3,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Update an existing item listing. Only the fields provided will be updated.",
        .schema =
            [] {
              // Only item_id is required, so any subset of the other fields describes a valid
              // partial update.
              return object_schema(
                  {
                      {"item_id", integer_prop("Item ID to update")},
                      {"title", string_prop()},
                      {"description", string_prop()},
                      {"price", number_prop()},
                      {"condition", enum_prop({"new", "almost_new", "used"})},
                      {"structured_attributes", object_prop()},
                      {"image_ids", array_of_strings("Image ids from upload_image")},
                  },
                  {"item_id"});
            },
    },
    {
        .name = "delist_item",
        .required_scope = "items:edit",
        .tool_level = 3,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Delist (take down) one of your own item listings. The item is set to "
                       "'delisted' and removed from search. Only the seller who owns it can do "
                       "this.",
        .schema =
            [] {
              // Same shape as get_item, with a different description for the id.
              return object_schema({{"item_id", integer_prop("Item ID to delist")}}, {"item_id"});
            },
    },
    {
        .name = "contact_seller",
        .required_scope = "messages:send",
        .tool_level = 2,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Start a conversation with the seller of an item. Use this to ask questions "
                       "about an item before purchasing.",
        .schema =
            [] {
              // Both the item and the opening message are required.
              return object_schema(
                  {
                      {"item_id", integer_prop("ID of the item whose seller to contact")},
                      {"message", string_prop("Initial message to the seller")},
                  },
                  {"item_id", "message"});
            },
    },
    {
        .name = "send_message",
        .required_scope = "messages:send",
        .tool_level = 2,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Send a message in an existing conversation.",
        .schema =
            [] {
              // Both the conversation and the message text are required.
              return object_schema(
                  {
                      {"conversation_id", integer_prop("Conversation ID")},
                      {"content", string_prop("Message content")},
                  },
                  {"conversation_id", "content"});
            },
    },
    {
        .name = "place_order",
        .required_scope = "orders:create",
        .tool_level = 4,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Create a pending-payment order for an item. This does not pay or consume "
                       "Agent sandbox budget; call pay_order to execute wallet payment.",
        .schema =
            [] {
              // quantity defaults to 1 with minimum 1, and quantity_of also falls back to 1 when
              // it is absent.
              return object_schema(
                  {
                      {"item_id", integer_prop("Item ID to order")},
                      {"quantity", integer_prop({.default_value = 1, .minimum = 1})},
                  },
                  {"item_id"});
            },
    },
    {
        .name = "pay_order",
        .required_scope = "payment:spend",
        .tool_level = 4,
        .tool_flag = false,
        .sandbox_limits = kPayOrderLimits,
        .description = "Pay an existing pending order with the Agent wallet. The backend enforces "
                       "per_tx_limit and balance_limit in cents and returns paid or pending.",
        .schema =
            [] {
              // pay_order is one of the two rows with sandbox limits: per_tx_limit and
              // balance_limit.
              return object_schema({{"order_id", integer_prop("Order ID to pay")}}, {"order_id"});
            },
    },
    {
        .name = "wallet_withdraw",
        .required_scope = "payment:withdraw",
        .tool_level = 4,
        .tool_flag = false,
        .sandbox_limits = kWithdrawLimits,
        .description = "Request a withdrawal from the user's wallet. Subject to Agent sandbox "
                       "per_tx_limit and daily_spend limits.",
        .schema =
            [] {
              // amount is a number, not an integer, so fractions such as 0.5 fit the schema; 0.01
              // is the smallest allowed.
              return object_schema(
                  {{"amount", number_prop("Amount to withdraw (CNY)", {.minimum = 0.01})}},
                  {"amount"});
            },
    },
    {
        .name = "reveal_credential",
        .required_scope = "delivery:read",
        .tool_level = 4,
        .tool_flag = false,
        .sandbox_limits = {},
        .description =
            "Reveal (decrypt) the digital credential the seller delivered for a "
            "purchased order. Only the buyer can call this, and only after the order is "
            "delivered (shipped/completed). Returns the plaintext credential — handle it "
            "securely.",
        .schema =
            [] {
              // Same shape as get_order; the caller's role and the order state are left to the
              // backend, as the description says.
              return object_schema({{"order_id", integer_prop("Order ID")}}, {"order_id"});
            },
    },
    {
        .name = "confirm_order",
        .required_scope = "orders:create",
        .tool_level = 4,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Confirm receipt of an order, releasing the escrow to the seller. Use after "
                       "inspecting the delivered goods/credential.",
        .schema =
            [] {
              // Same one-argument shape as reveal_credential.
              return object_schema({{"order_id", integer_prop("Order ID")}}, {"order_id"});
            },
    },
    {
        .name = "deliver_credential",
        .required_scope = "delivery:write",
        .tool_level = 4,
        .tool_flag = false,
        .sandbox_limits = {},
        .description = "Seller delivers a digital credential for a paid order. The credential is "
                       "envelope-encrypted server-side; plaintext is never stored.",
        .schema =
            [] {
              // credential is typed as an object here, and both fields are required.
              return object_schema(
                  {
                      {"order_id", integer_prop("Order ID")},
                      {"credential",
                       object_prop("Credential payload, e.g. {\"api_key\": \"...\"}")},
                  },
                  {"order_id", "credential"});
            },
    },
}};

// The values fill ToolDef positionally, so their order must follow ToolDef's members; row.schema()
// builds the schema anew for each record.
ToolDef make_tool(const ToolRow& row) {
  return {row.name,           row.required_scope, row.tool_level, row.tool_flag,
          row.sandbox_limits, row.description,    row.schema()};
}

}  // namespace

// Builds all twenty records in table order; the known count lets reserve avoid growing the vector.
std::vector<ToolDef> all_tools() {
  std::vector<ToolDef> tools;
  tools.reserve(kToolCount);
  for (const ToolRow& row : kTools) tools.push_back(make_tool(row));
  return tools;
}

void retain_tools_in_scopes(std::vector<ToolDef>& tools, const ScopeSet& scopes) {
  // erase_if removes in place and keeps the remaining tools in their relative order.
  std::erase_if(tools, [&scopes](const ToolDef& tool) {
    // A tool's scope is turned into a std::string for the lookup, and only an exact match keeps
    // it.
    return !scopes.contains(std::string(tool.required_scope));
  });
}

std::vector<ToolDef> tools_for_scopes(const ScopeSet& scopes) {
  // Example: with scopes holding only "items:read", the result is ping, search_items, get_item and
  // list_categories.
  std::vector<ToolDef> tools = all_tools();
  retain_tools_in_scopes(tools, scopes);
  return tools;
}

std::optional<ToolDef> find_tool(std::string_view name) {
  // Matches rows by exact name and builds only the matching record, so a lookup does not build the
  // other nineteen schemas.
  const auto found = std::find_if(kTools.begin(), kTools.end(),
                                  [name](const ToolRow& row) { return row.name == name; });
  // An unknown name gives nullopt rather than a default record.
  if (found == kTools.end()) return std::nullopt;
  return make_tool(*found);
}

}  // namespace tessary
