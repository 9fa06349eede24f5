// dxtrade::connect: turns a configuration and a login into a DXtrade session - login page,
// login, push channel, working account, live-account guard - or the first error on the way.
#include "dxtrade/dxtrade.hpp"

#include <algorithm>
#include <thread>

#include "account_guard.hpp"
#include "dxtrade/streamer.hpp"

namespace ztx::dxtrade {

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

  // Orders go to `target`, so it and the account the push channel shows must both pass.
  if (auto guarded = guard_session_accounts(channel->state, target, config.account.allow_live);
      !guarded) {
    return fail(guarded.error());
  }

  auto handle = std::make_shared<DxTradeHandle>(base, std::move(*csrf), channel->tracking_id,
                                                std::move(*client), std::move(jar), target);
  auto streamer = std::make_unique<DxTradeStreamer>(std::move(channel->socket), timing.ws);
  return BrokerSession{std::move(handle), std::move(streamer), std::move(channel->state)};
}

}  // namespace ztx::dxtrade
