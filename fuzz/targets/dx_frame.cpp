// Fuzz target: DXtrade push frames as the push thread receives them → messages → events →
// AppState::apply, all frames of one input folded into one state (frames separated by a NUL
// byte, which no frame text holds), so later frames meet the accounts and orders earlier ones
// left. Also checks that the allocation-light QUOTE reader and the general reader
// give the same messages, since the push thread trusts the fast one to agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dxtrade/push.hpp"
#include "dxtrade/push/internals.hpp"
#include "state.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The "[ws]" lines format pieces of the input; they are code the input reaches too.
  // (scripts/fuzz.sh discards the target's stderr.)
  setenv("ZTX_DEBUG", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ztx::dxtrade;
  std::string_view rest(reinterpret_cast<const char*>(data), size);

  ztx::AppState state;
  while (true) {
    const std::size_t end = rest.find('\0');
    const std::string_view text = rest.substr(0, end);

    AtmosphereFrame fast = detail::parse_frame(text, detail::QuotePath::Fast);
    AtmosphereFrame general = detail::parse_frame(text, detail::QuotePath::General);
    if (fast.tracking_id != general.tracking_id || fast.messages != general.messages) std::abort();

    for (auto& message : fast.messages) {
      for (auto& event : std::move(message).into_broker_events()) state.apply(std::move(event));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // What a reader of the state does with it afterwards.
  (void)state.current_account_id();
  for (const auto& order : state.orders) (void)state.is_current_account(order.account.value_or(""));
  return 0;
}
