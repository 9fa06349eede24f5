// make_test_pki: a throw-away certificate authority and a server certificate for "localhost" and
// 127.0.0.1, written as PEM files into a directory, for TLS tests against the loopback server.
// Called by tests and benchmarks at run time; reentrant (each call writes its own files).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "dxtrade_server/server.hpp"

namespace ztx::sim {

struct TestPki {
  std::filesystem::path ca_certificate;  // add this to the client's trust (e.g. SSL_CERT_FILE)
  TlsFiles server;                       // hand this to DxTradeTestServer
};

// Creates `dir` if needed and writes ca.pem, server.pem and server.key into it. Returns the
// OpenSSL failure text when a step fails.
std::optional<TestPki> make_test_pki(const std::filesystem::path& dir, std::string* error = nullptr);

}  // namespace ztx::sim
