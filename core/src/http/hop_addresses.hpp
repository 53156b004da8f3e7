#pragma once

// The addresses looked up for one hop, handed to its easy handle as CURLOPT_RESOLVE entries in a
// DNS cache of the hop's own (a share object): in the multi handle's cache libcurl would keep
// them as permanent entries, one more for every name ever met.

#include <curl/curl.h>

#include <string>
#include <vector>

namespace tessary::http {

class HopAddresses {
 public:
  // Needs libcurl loaded. `handle` must outlive this, and be in no multi handle when this ends.
  explicit HopAddresses(CURL* handle) : handle_(handle) {}
  // Detaches the handle from the hop's cache, which curl_easy_reset would leave attached, and
  // frees the cache with its entries.
  ~HopAddresses();
  HopAddresses(const HopAddresses&) = delete;
  HopAddresses& operator=(const HopAddresses&) = delete;

  // Hands `entries` ("host:port:addr,...") to the handle for its next transfer; with none it
  // goes on with the multi handle's cache, which then holds only what libcurl answers itself.
  // False when the library refuses.
  bool attach(const std::vector<std::string>& entries);

 private:
  CURL* handle_;
  CURLSH* share_ = nullptr;
  curl_slist* entries_ = nullptr;
};

}  // namespace tessary::http
