/*
 * Builds an in-memory test PKI with OpenSSL: a self-signed P-256 certificate authority and leaf
 * server certificates that it signs. new_cert fills the fields both kinds share: a random serial,
 * validity from an hour back to a day ahead, the public key and the CN. The caller then sets the
 * issuer, adds extensions and signs. Each failure checked here throws std::runtime_error through
 * check.
 */
#include "tests/support/test_certs.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tessary::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both the issuer and the subject are given, so extension values such as hash and keyid:always
  // can read the subject's and the issuer's keys.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr new_cert(const std::string& common_name, EVP_PKEY* key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the 128-bit serial positive when it is encoded as a DER integer.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // The validity starts an hour back, so the certificate is already valid if the client's clock
  // lags a little, and it ends 86400 s (one day) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& name) : key_(new_key()) {
  cert_ = new_cert(name, key_.get());
  // Self-signed: the issuer name equals the subject name, and the CA signs with its own key below.
  X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
  add_extension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // This subject key identifier is what each leaf's authority key identifier (keyid:always) points
  // back to.
  add_extension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "sign CA");
}

std::string TestCertificateAuthority::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, cert_.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

LeafCertificate TestCertificateAuthority::issue(
    const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const {
  LeafCertificate leaf;
  leaf.key = new_key();
  // at(0) throws std::out_of_range when both lists are empty; otherwise the first DNS name, or
  // else the first IP address, becomes the CN.
  const std::string common_name = dns_names.empty() ? ip_addresses.at(0) : dns_names.at(0);
  leaf.cert = new_cert(common_name, leaf.key.get());
  X509_set_issuer_name(leaf.cert.get(), X509_get_subject_name(cert_.get()));
  std::string names;
  for (const auto& dns : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(leaf.cert.get(), cert_.get(), NID_subject_alt_name, names);
  add_extension(leaf.cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf.cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  add_extension(leaf.cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, not the leaf's; the leaf key is returned to the caller for use by
  // the server.
  check(X509_sign(leaf.cert.get(), key_.get(), EVP_sha256()) > 0, "sign leaf");
  return leaf;
}

}  // namespace tessary::testing
