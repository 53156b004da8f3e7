/*
 * Builds one lazily created OpenSSL certificate store from the built-in PEM roots and any roots
 * added for tests, all under one mutex. Test roots added before the first build wait in a list and
 * are parsed when the store is built. Those added later go straight into the live store.
 */
#include "core/src/http/trust_store.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/src/http/http_test_seam.hpp"
#include "core/src/http/root_certificates.hpp"

namespace tessary::http {
namespace {

std::mutex store_mutex;
X509_STORE* store = nullptr;           // guarded by store_mutex
std::vector<std::string> extra_roots;  // guarded by store_mutex; added before the store exists

// Adds every certificate of a PEM text; unreadable blocks are skipped.
void add_pem(X509_STORE* target, const void* data, std::size_t size) {
  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(size));
  if (bio == nullptr) return;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference to the certificate, so the local one is freed at once.
    X509_STORE_add_cert(target, cert);
    X509_free(cert);
  }
  BIO_free(bio);
}

}  // namespace

X509_STORE* detail::shared_trust_store() {
  std::lock_guard lock(store_mutex);
  if (store == nullptr) {
    store = X509_STORE_new();
    // Nothing is cached when allocation fails, so the next call tries again.
    if (store == nullptr) return nullptr;
    add_pem(store, detail::kRootCertificatesPem, detail::kRootCertificatesPemSize);
    for (const auto& pem : extra_roots) add_pem(store, pem.data(), pem.size());
  }
  return store;
}

bool detail::trust_store_built() {
  std::lock_guard lock(store_mutex);
  return store != nullptr;
}

void add_trusted_root_for_testing(std::string pem) {
  std::lock_guard lock(store_mutex);
  if (store != nullptr) add_pem(store, pem.data(), pem.size());
  extra_roots.push_back(std::move(pem));
}

}  // namespace tessary::http
