// Fuzz target: the configuration file read → written → read. What `save` writes must read back
// as the same settings (the credentials apart, which are never written), and writing those again
// must give the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = ztx::parse_config(text);
  if (!config) return 0;
  auto written = ztx::serialize_config(*config);
  if (!written) return 0;  // a value with no TOML form (see serialize_config)

  auto back = ztx::parse_config(*written);
  if (!back) std::abort();
  ztx::Config expected = *config;
  expected.broker.username.reset();
  expected.broker.password.reset();
  if (!(*back == expected)) std::abort();

  auto rewritten = ztx::serialize_config(*back);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
