#include <array>
#include <iterator>

#include "core/src/json/json.hpp"

namespace tessary {
namespace {

// The last element or member value of a non-empty array or object; null for anything else.
Json* last_child(Json& value) noexcept {
  if (auto* items = value.get_ptr<Json::array_t*>()) {
    return items->empty() ? nullptr : &items->back();
  }
  if (auto* members = value.get_ptr<Json::object_t*>()) {
    return members->empty() ? nullptr : &members->rbegin()->second;
  }
  return nullptr;
}

bool has_children(Json& value) noexcept {
  return last_child(value) != nullptr;
}

// Only called when the last child is a scalar or an empty container: destroying it frees
// memory and allocates none.
void drop_last_child(Json& value) noexcept {
  if (auto* items = value.get_ptr<Json::array_t*>()) {
    items->pop_back();
    return;
  }
  auto* members = value.get_ptr<Json::object_t*>();
  members->erase(std::prev(members->end()));
}

}  // namespace

void release_json(Json& value) noexcept {
  // The containers open on the way down; a parsed value never nests deeper than this.
  std::array<Json*, kJsonDepthLimit> path;
  std::size_t depth = 0;
  path[depth++] = &value;
  while (depth > 0) {
    Json& top = *path[depth - 1];
    Json* last = last_child(top);
    if (last == nullptr) {
      --depth;  // emptied: its parent drops it next
      continue;
    }
    if (!has_children(*last)) {
      drop_last_child(top);
      continue;
    }
    if (depth < path.size()) {
      path[depth++] = last;
      continue;
    }
    // Deeper than the path: walk down again from here to a container of leaves only.
    Json* node = last;
    for (Json* child = last_child(*node); has_children(*child); child = last_child(*node)) {
      node = child;
    }
    drop_last_child(*node);
  }
}

}  // namespace tessary
