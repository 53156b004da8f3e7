/*
 * Opens libcurl at run time and fills the function table by looking up each symbol by name. The
 * lookups are chained with &&, so the first missing symbol stops the rest and the load fails. Only
 * when every symbol is found is curl_global_init called, once, through the pointer that was looked
 * up with the others.
 */
#include "core/src/http/curl_library.hpp"

#include "core/src/platform/platform.hpp"

namespace tessary::http::detail {

namespace {

// Casts the untyped symbol address to the pointer type of the table slot, and reports whether the
// name was found.
template <class Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(platform::library_symbol(library, name));
  return function != nullptr;
}

}  // namespace

const CurlLibrary* load_curl_library() {
  // On failure curl_library keeps this null in its own static, so the process stays without
  // libcurl.
  void* library = platform::open_library(platform::http_library_name());
  if (library == nullptr) return nullptr;
  // Static, so the returned pointer stays valid for the life of the process.
  static CurlLibrary api;
  decltype(&curl_global_init) global_init = nullptr;
  const bool found =
      find(library, "curl_global_init", global_init) &&
      find(library, "curl_easy_init", api.easy_init) &&
      find(library, "curl_easy_reset", api.easy_reset) &&
      find(library, "curl_easy_cleanup", api.easy_cleanup) &&
      find(library, "curl_easy_setopt", api.easy_setopt) &&
      find(library, "curl_easy_perform", api.easy_perform) &&
      find(library, "curl_easy_getinfo", api.easy_getinfo) &&
      find(library, "curl_slist_append", api.slist_append) &&
      find(library, "curl_slist_free_all", api.slist_free_all) &&
      find(library, "curl_multi_init", api.multi_init) &&
      find(library, "curl_multi_cleanup", api.multi_cleanup) &&
      find(library, "curl_multi_setopt", api.multi_setopt) &&
      find(library, "curl_multi_add_handle", api.multi_add_handle) &&
      find(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
      find(library, "curl_multi_socket_action", api.multi_socket_action) &&
      find(library, "curl_multi_info_read", api.multi_info_read) &&
      find(library, "curl_share_init", api.share_init) &&
      find(library, "curl_share_setopt", api.share_setopt) &&
      find(library, "curl_share_cleanup", api.share_cleanup) &&
      find(library, "curl_url", api.url) && find(library, "curl_url_set", api.url_set) &&
      find(library, "curl_url_get", api.url_get) &&
      find(library, "curl_url_cleanup", api.url_cleanup) && find(library, "curl_free", api.free);
  // A partial table is never returned, and a failed initialisation gives null just as a missing
  // symbol does.
  if (!found || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &api;
}

}  // namespace tessary::http::detail
