// Exercises the cross-built Windows libraries the way the server uses them; run by
// scripts/windows-smoke under wine:
//   libs_probe info                         the libraries' versions and curl's features
//   libs_probe https <url> <ca.pem> ctx|cainfo [load-config]
//                                           one GET trusting only that CA, added from memory in
//                                           the SSL_CTX callback or named by CURLOPT_CAINFO;
//                                           load-config first loads OpenSSL's configuration
//   libs_probe idna                         one host name from stdin (argv comes in the ANSI code
//                                           page on Windows) to ASCII by UTS #46, nontransitional
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unicode/uidna.h>
#include <unicode/uversion.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Holds the CA file's bytes read by https before the transfer; add_ca ignores its user pointer, so
// the PEM reaches it only through this global.
std::string g_ca_pem;

// Appends each chunk to the std::string set as CURLOPT_WRITEDATA and reports every byte as taken,
// since any other count makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Parses the first PEM certificate in g_ca_pem and adds it to the trust store of the SSL_CTX curl
// passes as ctx, before the handshake uses it.
CURLcode add_ca(CURL*, void* ctx, void*) {
  BIO* bio = BIO_new_mem_buf(g_ca_pem.data(), static_cast<int>(g_ca_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // An empty or unparsable g_ca_pem, such as from a missing CA file, ends here with the bad-CA
  // code.
  if (cert == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // The store takes its own reference, so the local one is released right after; any result but 1
  // is reported as the bad-CA code.
  int added = X509_STORE_add_cert(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx)), cert);
  X509_free(cert);
  return added == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Prints one "key value" line per fact, flags as 0 or 1 (for example "idn 1"), so a script can
// match each line on its own.
int info() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::cout << "curl " << curl->version << '\n' << "ssl " << curl->ssl_version << '\n';
  std::cout << "protocols";
  // curl's protocol list ends with a null entry.
  for (const char* const* protocol = curl->protocols; *protocol != nullptr; ++protocol) {
    std::cout << ' ' << *protocol;
  }
  std::cout << '\n'
            << "asynchdns " << ((curl->features & CURL_VERSION_ASYNCHDNS) != 0) << '\n'
            << "idn " << ((curl->features & CURL_VERSION_IDN) != 0) << '\n'
            << "libz " << (curl->libz_version != nullptr) << '\n'
            << "sspi " << ((curl->features & CURL_VERSION_SSPI) != 0) << '\n'
            << "openssldir " << OpenSSL_version(OPENSSL_DIR) << '\n'
            << "modulesdir " << OpenSSL_version(OPENSSL_MODULES_DIR) << '\n';
  UVersionInfo version;
  u_getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  // The json line shows nlohmann is usable by printing {"a":1}.
  std::cout << "icu " << text << '\n' << "json " << nlohmann::json{{"a", 1}}.dump() << '\n';
  return 0;
}

int https(const std::string& url, const std::string& ca, const std::string& how, bool load_config) {
  // A failed configuration load is only reported; the request still runs.
  if (load_config && OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) {
    std::cout << "no configuration loaded\n";
  }
  std::ifstream in(ca, std::ios::binary);
  // Reads the whole file; if it cannot be opened the string stays empty.
  g_ca_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // No signals for timeouts; the 20000 ms limit covers the whole transfer.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  // Any mode other than "cainfo", not only "ctx", takes the callback path.
  if (how == "cainfo") {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_ca);
  }
  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  // The response code must be read before cleanup frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  if (result != CURLE_OK) {
    std::cout << "curl error " << result << '\n';
    return 1;
  }
  // Prints, for example, "status 200 from s_server" when the body contains that text.
  std::cout << "status " << status
            << (body.find("s_server") != std::string::npos ? " from s_server" : "") << '\n';
  return 0;
}

int idna() {
  std::string name;
  std::getline(std::cin, name);
  UErrorCode error = U_ZERO_ERROR;
  // Nontransitional processing in both directions, plus the bidi and ContextJ checks.
  UIDNA* uts46 = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                     UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                 &error);
  if (U_FAILURE(error)) {
    std::cout << "uidna_openUTS46 " << u_errorName(error) << '\n';
    return 2;
  }
  char out[256];
  UIDNAInfo details = UIDNA_INFO_INITIALIZER;
  // A result longer than the 256-byte buffer sets error, and the probe then exits with 2.
  int32_t length = uidna_nameToASCII_UTF8(uts46, name.data(), static_cast<int32_t>(name.size()),
                                          out, static_cast<int32_t>(sizeof out), &details, &error);
  uidna_close(uts46);
  if (U_FAILURE(error)) {
    std::cout << "uidna_nameToASCII_UTF8 " << u_errorName(error) << '\n';
    return 2;
  }
  // errors is a bit set of refused rules, printed in hex; exit 1 tells a refused name from an API
  // failure, which exits 2.
  if (details.errors != 0) {
    std::cout << "refused " << std::hex << details.errors << '\n';
    return 1;
  }
  // The output is not NUL-terminated, so length bounds the string.
  std::cout << std::string(out, static_cast<size_t>(length)) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An unknown mode or a wrong argument count falls through to the usage line and exit code 2.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "info" && argc == 2) return info();
  if (mode == "https" && (argc == 5 || argc == 6)) {
    // A sixth argument other than load-config is accepted but ignored.
    return https(argv[2], argv[3], argv[4], argc == 6 && std::string(argv[5]) == "load-config");
  }
  if (mode == "idna" && argc == 2) return idna();
  std::cerr << "usage: libs_probe info | https <url> <ca.pem> ctx|cainfo [load-config] | idna\n";
  return 2;
}
