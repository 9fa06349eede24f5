#include "startup.hpp"

#include <utility>

#include <fmt/format.h>

#include "home.hpp"

namespace ztx {

Result<std::filesystem::path> choose_config_path(const std::optional<std::string>& cli_path) {
  if (cli_path) return std::filesystem::path(*cli_path);
  return default_config_path();
}

std::optional<std::string> move_login_to_key_store(Config& config, const std::filesystem::path& path,
                                                   const KeyStore& store) {
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  if (!username || !password || username->empty() || password->empty()) return std::nullopt;

  const std::string shown_path = path.string();
  if (auto stored = store.save_credentials(*username, *password); !stored) {
    return fmt::format(
        "Warning: the login in {} could not be moved into the key store ({}); it stays in the file",
        shown_path, stored.error().display());
  }
  // Rewriting another file than the one read would leave the login where it is and clobber the
  // default configuration.
  if (!is_utf8(shown_path)) {
    return fmt::format(
        "Warning: the login was copied into the key store, but {} is not rewritten (its name is "
        "not valid UTF-8); remove username and password from it by hand",
        shown_path);
  }
  if (auto saved = config.save(path); !saved) {
    return fmt::format(
        "Warning: the login was copied into the key store, but {} could not be rewritten ({}); "
        "remove username and password from it by hand",
        shown_path, saved.error().display());
  }
  return std::nullopt;
}

std::optional<std::string> chosen_debug_log(const std::optional<std::string>& cli_path,
                                            const Config& config) {
  if (cli_path) return cli_path;
  return config.tui.debug_log;
}

}  // namespace ztx
