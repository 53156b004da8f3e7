#pragma once

// libcurl, reached through a table of its functions. On Linux the library is opened when the
// first request needs it: a server that has only answered the handshake has not mapped the
// library and its thirty dependencies. On Windows it is linked in.

#include <curl/curl.h>

namespace tessary::http::detail {

struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  // The multi interface, for the event loops' transfers.
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_socket_action) multi_socket_action;
  decltype(&curl_multi_info_read) multi_info_read;
  // A DNS cache of one transfer's own, for the addresses the project has looked up.
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  // The URL parser, to see a URL as the transfer will.
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_free) free;
};

// The library, opened and initialised once per process; null when it cannot be loaded.
const CurlLibrary* curl_library();
// Fills the table and initialises the library: the part each system does its own way
// (curl_library_posix.cpp, curl_library_windows.cpp). Called once, by curl_library.
const CurlLibrary* load_curl_library();

}  // namespace tessary::http::detail
