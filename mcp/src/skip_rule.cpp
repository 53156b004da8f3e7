#include "mcp/src/skip_rule.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tessary::mcp {

namespace {

constexpr std::array<std::string_view, 15> kStandardRequests = {
    "ping",
    "initialize",
    "tools/call",
    "tools/list",
    "roots/list",
    "prompts/get",
    "prompts/list",
    "resources/list",
    "resources/read",
    "logging/setLevel",
    "resources/subscribe",
    "completion/complete",
    "resources/unsubscribe",
    "sampling/createMessage",
    "resources/templates/list",
};

constexpr std::array<std::string_view, 9> kStandardNotifications = {
    "notifications/message",
    "notifications/progress",
    "notifications/cancelled",
    "notifications/initialized",
    "notifications/resources/updated",
    "notifications/roots/list_changed",
    "notifications/tools/list_changed",
    "notifications/prompts/list_changed",
    "notifications/resources/list_changed",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view method) {
  return std::find(names.begin(), names.end(), method) != names.end();
}

}  // namespace

bool is_skipped_line(const Message& message) {
  if (message.kind != MessageKind::NotJsonRpc) return false;
  if (!message.value || !message.value->is_object()) return false;
  const Json& object = *message.value;
  const auto it = object.find("method");
  if (it == object.end() || !it->is_string()) return false;
  const std::string_view method = it->get_ref<const std::string&>();
  if (listed(kStandardNotifications, method)) return false;
  if (!object.contains("id")) return !listed(kStandardRequests, method);
  return method.starts_with("notifications/");
}

}  // namespace tessary::mcp
