#pragma once

// Certificates made at run time for local HTTPS servers: a certificate authority of the test's
// own and the leaf certificates it signs.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace tessary::testing {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

struct LeafCertificate {
  CertPtr cert;
  KeyPtr key;
};

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& name);

  // The CA's own certificate in PEM, to be trusted by the client.
  std::string pem() const;
  // A server certificate for the given DNS names and IP addresses.
  LeafCertificate issue(const std::vector<std::string>& dns_names,
                        const std::vector<std::string>& ip_addresses) const;

 private:
  CertPtr cert_;
  KeyPtr key_;
};

}  // namespace tessary::testing
