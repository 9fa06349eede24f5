/*
 * Creates the client TLS context, ties a stream to the host it must reach and words handshake
 * failures. The context comes first, expect_peer runs on a stream before its handshake, and
 * tls_failure reads that same stream afterwards.
 */
#include "dxtrade/tls.hpp"

#include <arpa/inet.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

#include <fmt/format.h>

namespace ztx::dxtrade {

namespace ssl = boost::asio::ssl;

std::expected<std::shared_ptr<ssl::context>, std::string> make_tls_context() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_verify_mode(ssl::verify_peer, ec);
  ctx->set_default_verify_paths(ec);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    ctx->load_verify_file(file, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", file, ec.message()));
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) ctx->add_verify_path(dir, ec);
  return ctx;
}

void expect_peer(SSL* ssl, const std::string& host) {
  // The parsed address is discarded, as the call only tests the form; in6_addr has room for both
  // families.
  in6_addr address{};
  bool ip_literal = inet_pton(AF_INET, host.c_str(), &address) == 1 ||
                    inet_pton(AF_INET6, host.c_str(), &address) == 1;
  if (ip_literal) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
}

std::string tls_failure(SSL* ssl, const boost::system::error_code& ec) {
  // Asked first, because the error code names a general handshake failure and not the
  // certificate's problem.
  long verdict = SSL_get_verify_result(ssl);
  if (verdict != X509_V_OK) {
    return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verdict));
  }
  return ec.message();
}

}  // namespace ztx::dxtrade
