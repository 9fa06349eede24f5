// The connector's one TLS policy, shared by the HTTPS client and the push channel: the peer is
// always verified against the system roots plus SSL_CERT_FILE / SSL_CERT_DIR, and every stream
// names and checks the host it expects before its handshake.
#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

namespace ztx::dxtrade {

// Fails with "{file}: {reason}" when SSL_CERT_FILE cannot be read: a root the user asked for
// must not silently go missing.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_context();

// SNI for host names (never for IP literals) and the certificate's name or address checked by
// OpenSSL during the handshake.
void expect_peer(SSL* ssl, const std::string& host);

// Why a handshake failed: the certificate check's own reason when that was it, else OpenSSL's.
std::string tls_failure(SSL* ssl, const boost::system::error_code& ec);

}  // namespace ztx::dxtrade
