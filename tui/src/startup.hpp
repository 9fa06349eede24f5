// Start-up before the event loop: which configuration file, loading it, moving a login still
// written in it into the key store, and which debug log to open. Called by `main` only, before
// any other thread exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config.hpp"
#include "credentials.hpp"

namespace ztx {

// The `--config` path when given, else the default path. The error is a configuration error.
Result<std::filesystem::path> choose_config_path(const std::optional<std::string>& cli_path);

// Takes `username` and `password` out of `config`. When both were present and non-empty, stores
// them in `store` and then removes their two lines from the file at `path`, the rest of its text
// kept as written. Returns a warning for the trader when the login stays in the file (never
// containing the secret), else nothing.
std::optional<std::string> move_login_to_key_store(Config& config, const std::filesystem::path& path,
                                                   const KeyStore& store);

// The end of --help: the files the program reads and writes, as found for this user, and the
// environment variables it honours.
std::string files_help_text();

// The debug log to open: the command line's, else the configuration's, else none.
std::optional<std::string> chosen_debug_log(const std::optional<std::string>& cli_path,
                                            const Config& config);

}  // namespace ztx
