/*
 * Builds a small certificate chain in memory with OpenSSL and writes it out as PEM files.
 * make_test_pki generates two keys, has make_cert create a self-signed CA and then a server
 * certificate signed by the CA key, and passes the results to write_pem. The CA must come first,
 * because the server certificate takes its issuer name and key identifier from it. Smart pointers
 * own the OpenSSL objects, and failure is reported through null or false up to make_test_pki.
 */
#include "dxtrade_server/test_ca.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace ztx::sim {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Takes the oldest entry from OpenSSL's error queue and puts the name of the failed step in front
// of it.
std::string openssl_error(const char* step) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return std::string(step) + ": " + buf;
}

// The context supplies the certificates that "hash" and "keyid" values are computed from, so the
// subject's public key must be set before this is called. X509_add_ext stores a copy, which is why
// ext is freed on success too.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer makes the certificate self-signed; the caller then passes the certificate's own
// key as issuer_key.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates small clock differences; the certificate expires seven
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (!issuer) {
    ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), signer, NID_subject_alt_name,
                       "DNS:localhost,IP:127.0.0.1") &&
         add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  if (!ok) return nullptr;
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Writes the certificate when one is given, otherwise the key in unencrypted form, so a caller
// passes exactly one of the two.
bool write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "w"));
  if (!f) return false;
  if (cert) return PEM_write_X509(f.get(), cert) == 1;
  return PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

std::optional<TestPki> make_test_pki(const std::filesystem::path& dir, std::string* error) {
  auto fail = [&](const char* step) -> std::optional<TestPki> {
    if (error) *error = openssl_error(step);
    return std::nullopt;
  };
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  Pkey ca_key(EVP_EC_gen("P-256"));
  Pkey server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return fail("key generation");
  Cert ca = make_cert(ca_key.get(), "ztx test CA", nullptr, ca_key.get(), 1);
  if (!ca) return fail("CA certificate");
  Cert server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2);
  if (!server) return fail("server certificate");
  TestPki pki{dir / "ca.pem", {dir / "server.pem", dir / "server.key"}};
  if (!write_pem(pki.ca_certificate, ca.get(), nullptr) ||
      !write_pem(pki.server.certificate_chain, server.get(), nullptr) ||
      !write_pem(pki.server.private_key, nullptr, server_key.get())) {
    return fail("writing PEM files");
  }
  return pki;
}

}  // namespace ztx::sim
