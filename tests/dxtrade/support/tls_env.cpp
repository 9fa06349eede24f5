/*
 * Sets up temporary directories, environment variables and a test PKI, each undone or removed by a
 * destructor. Failed setup throws, while directory cleanup ignores errors because a destructor
 * must not throw.
 */
#include "tls_env.hpp"

#include <cstdlib>
#include <stdexcept>

namespace ztx::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ztx-dx-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer; an unset variable stays distinct from
  // an empty one.
  if (const char* old = std::getenv(name)) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

static sim::TestPki make_pki(const std::filesystem::path& dir) {
  std::string error;
  auto pki = sim::make_test_pki(dir, &error);
  if (!pki) throw std::runtime_error("test PKI: " + error);
  return *pki;
}

TestTls::TestTls() : pki(make_pki(dir.path())) {}

}  // namespace ztx::test
