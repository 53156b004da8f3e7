#include "core/src/http/curl_library.hpp"

namespace tessary::http::detail {

// The static libcurl linked into the program, on the same OpenSSL as the trust store: the
// table names its functions and initialises it once, which also starts Winsock for it.
const CurlLibrary* load_curl_library() {
  static const CurlLibrary api{
      .easy_init = &curl_easy_init,
      .easy_reset = &curl_easy_reset,
      .easy_cleanup = &curl_easy_cleanup,
      .easy_setopt = &curl_easy_setopt,
      .easy_perform = &curl_easy_perform,
      .easy_getinfo = &curl_easy_getinfo,
      .slist_append = &curl_slist_append,
      .slist_free_all = &curl_slist_free_all,
      .multi_init = &curl_multi_init,
      .multi_cleanup = &curl_multi_cleanup,
      .multi_setopt = &curl_multi_setopt,
      .multi_add_handle = &curl_multi_add_handle,
      .multi_remove_handle = &curl_multi_remove_handle,
      .multi_socket_action = &curl_multi_socket_action,
      .multi_info_read = &curl_multi_info_read,
      .share_init = &curl_share_init,
      .share_setopt = &curl_share_setopt,
      .share_cleanup = &curl_share_cleanup,
      .url = &curl_url,
      .url_set = &curl_url_set,
      .url_get = &curl_url_get,
      .url_cleanup = &curl_url_cleanup,
      .free = &curl_free,
  };
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &api;
}

}  // namespace tessary::http::detail
