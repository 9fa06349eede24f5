// Test helpers for TLS: a temporary directory with a fresh test CA and server certificate, and a
// scoped SSL_CERT_FILE that makes the client trust that CA on top of the system roots.
// Used by the HTTP, push channel and connect tests; one test process at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "dxtrade_server/test_ca.hpp"

namespace ztx::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A test PKI in its own temporary directory.
struct TestTls {
  TempDir dir;
  sim::TestPki pki;
  TestTls();
};

}  // namespace ztx::test
