// Taking the broker login out of a configuration file's text without rewriting the rest: only the
// `username` and `password` lines of [broker] go; the trader's comments, order and spacing stay.
// Called by start-up when it moves the login into the key store. Pure functions: safe anywhere.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace ztx {

// `text` without the lines that set `username` or `password` in the [broker] table (a multi-line
// string value goes with its key line). The TOML reader then checks the result: it must read as
// the original minus those two keys, else the error says why and nothing should be written.
Result<std::string> without_login_lines(std::string_view text);

}  // namespace ztx
