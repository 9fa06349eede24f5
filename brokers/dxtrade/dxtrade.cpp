// dxtrade::connect: turns a configuration and a login into a DXtrade session - login page,
// login, push channel, working account, live-account guard - or the first error on the way.
#include "dxtrade/dxtrade.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "account_guard.hpp"
#include "dxtrade/streamer.hpp"

namespace ztx::dxtrade {

namespace {

// Sleeps for `pause` unless a stop is requested first; whether it slept the whole pause.
bool pause_unless_stopped(std::chrono::milliseconds pause, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

Result<BrokerSession> connect(const Config& config, std::stop_token stop) {
  auto login = load_credentials();
  if (!login) return fail(login.error());
  return connect(config, *login, Timing{}, std::move(stop));
}

Result<BrokerSession> connect(const Config& config, const Credentials& login,
                              const Timing& timing, std::stop_token stop) {
  const std::string base = trim_base_url(config.broker.base_url);
  auto home = check_base_url(base);
  if (!home) return fail(home.error());
  auto client = HttpClient::create(*home);
  if (!client) return fail(client.error());
  HttpClient& agent = **client;
  // Ends the request in progress and fails every later one; each step below then fails and the
  // attempt returns.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  on_stop.emplace(stop, [&agent] { agent.interrupt(); });
  // What a step that failed because of the stop reports, whatever the socket said.
  const auto failed = [&stop](Error error) -> Result<BrokerSession> {
    if (stop.stop_requested()) return fail(Error::connect_stopped());
    return fail(std::move(error));
  };

  CookieJar jar;
  auto csrf = auth::load_login_page(agent, base, jar);
  if (!csrf) return failed(csrf.error());
  if (auto logged_in = auth::login(agent, base, login.username, login.password, jar); !logged_in) {
    return failed(logged_in.error());
  }

  auto channel = ws::handshake(base, jar.to_header_string(), timing.ws, stop);
  if (!channel) return failed(channel.error());

  std::optional<std::string> target = config.account.id;
  if (!target) target = channel->state.current_account_id();
  if (target) {
    bool reopen = channel->state.current_account_id() != target;
    if (auto switched = auth::switch_account(agent, base, *csrf, *target, jar); !switched) {
      return failed(switched.error());
    }
    if (!pause_unless_stopped(timing.switch_pause, stop)) return fail(Error::connect_stopped());
    if (reopen) {
      channel->socket->close(timing.ws.close_grace);
      auto reopened = ws::handshake(base, jar.to_header_string(), timing.ws, stop);
      if (!reopened) return failed(reopened.error());
      channel = std::move(reopened);
    }
  }

  // Orders go to `target`, so it and the account the push channel shows must both pass.
  if (auto guarded = guard_session_accounts(channel->state, target, config.account.allow_live);
      !guarded) {
    return fail(guarded.error());
  }

  // The agent goes to the handle, which has its own way of ending its requests.
  on_stop.reset();
  if (stop.stop_requested()) return fail(Error::connect_stopped());
  auto handle = std::make_shared<DxTradeHandle>(base, std::move(*csrf), channel->tracking_id,
                                                std::move(*client), std::move(jar), target);
  auto streamer = std::make_unique<DxTradeStreamer>(std::move(channel->socket), timing.ws);
  return BrokerSession{std::move(handle), std::move(streamer), std::move(channel->state)};
}

}  // namespace ztx::dxtrade
