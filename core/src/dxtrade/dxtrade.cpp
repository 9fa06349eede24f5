// dxtrade::connect: turns a configuration and a login into a DXtrade session - login page,
// login, push channel, working account, live-account guard - or the first error on the way.
#include "dxtrade/dxtrade.hpp"

#include <algorithm>
#include <thread>

#include "dxtrade/streamer.hpp"

namespace ztx::dxtrade {

namespace {

// Orders go to `target`: when live trading is not allowed it must be one of the login's accounts
// and known to be a paper account, and so must the account the push channel shows.
Result<void> live_account_guard(const AppState& state, const std::optional<std::string>& target) {
  if (!state.current_account) return fail(Error::live_account("unknown", std::nullopt));
  const Account& current = *state.current_account;
  if (current.paper_money != true) return fail(Error::live_account(current.id, current.paper_money));
  if (!target || *target == current.id) return ok();
  auto listed = std::find_if(state.accounts.begin(), state.accounts.end(),
                             [&](const Account& a) { return a.id == *target; });
  if (listed == state.accounts.end()) return fail(Error::live_account(*target, std::nullopt));
  if (listed->paper_money != true) return fail(Error::live_account(*target, listed->paper_money));
  return ok();
}

}  // namespace

Result<BrokerSession> connect(const Config& config) {
  auto login = load_credentials();
  if (!login) return fail(login.error());
  return connect(config, *login);
}

Result<BrokerSession> connect(const Config& config, const Credentials& login,
                              const Timing& timing) {
  const std::string base = trim_base_url(config.broker.base_url);
  auto home = check_base_url(base);
  if (!home) return fail(home.error());
  auto client = HttpClient::create(*home);
  if (!client) return fail(client.error());
  HttpClient& agent = **client;

  CookieJar jar;
  auto csrf = auth::load_login_page(agent, base, jar);
  if (!csrf) return fail(csrf.error());
  if (auto logged_in = auth::login(agent, base, login.username, login.password, jar); !logged_in) {
    return fail(logged_in.error());
  }

  auto channel = ws::handshake(base, jar.to_header_string(), timing.ws);
  if (!channel) return fail(channel.error());

  std::optional<std::string> target = config.account.id;
  if (!target) target = channel->state.current_account_id();
  if (target) {
    bool reopen = channel->state.current_account_id() != target;
    if (auto switched = auth::switch_account(agent, base, *csrf, *target, jar); !switched) {
      return fail(switched.error());
    }
    std::this_thread::sleep_for(timing.switch_pause);
    if (reopen) {
      channel->socket->close(timing.ws.close_grace);
      auto reopened = ws::handshake(base, jar.to_header_string(), timing.ws);
      if (!reopened) return fail(reopened.error());
      channel = std::move(reopened);
    }
  }

  if (!config.account.allow_live) {
    if (auto guarded = live_account_guard(channel->state, target); !guarded) {
      return fail(guarded.error());
    }
  }

  auto handle = std::make_shared<DxTradeHandle>(base, std::move(*csrf), channel->tracking_id,
                                                std::move(*client), std::move(jar), target);
  auto streamer = std::make_unique<DxTradeStreamer>(std::move(channel->socket), timing.ws);
  return BrokerSession{std::move(handle), std::move(streamer), std::move(channel->state)};
}

}  // namespace ztx::dxtrade
