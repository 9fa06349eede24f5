// `Mode`: which handler gets the keys and which popup is drawn. A plain value; main thread only.
#pragma once

#include <cstdint>

namespace ztx {

enum class Mode : std::uint8_t {
  Normal,
  OrderEntryPopup,
  AccountPopup,
  ConfigPopup,
  WatchAddPopup,
  History,
};

}  // namespace ztx
