#include "core/src/http/hop_addresses.hpp"

#include "core/src/http/curl_library.hpp"

namespace tessary::http {

namespace {

const detail::CurlLibrary& curl() {
  return *detail::curl_library();
}

}  // namespace

HopAddresses::~HopAddresses() {
  if (share_ != nullptr) {
    curl().easy_setopt(handle_, CURLOPT_SHARE, nullptr);
    curl().share_cleanup(share_);
  }
  // libcurl has read the entries into its cache when the transfer started; the handle must not
  // point at them once they are freed.
  curl().easy_setopt(handle_, CURLOPT_RESOLVE, nullptr);
  curl().slist_free_all(entries_);
}

bool HopAddresses::attach(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    curl_slist* const next = curl().slist_append(entries_, entry.c_str());
    if (next == nullptr) return false;
    entries_ = next;
  }
  if (!entries.empty()) {
    share_ = curl().share_init();
    if (share_ == nullptr ||
        curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl().easy_setopt(handle_, CURLOPT_SHARE, share_) != CURLE_OK) {
      return false;
    }
  }
  return curl().easy_setopt(handle_, CURLOPT_RESOLVE, entries_) == CURLE_OK;
}

}  // namespace tessary::http
