#pragma once
// The driver behind the capture-card interface: on Linux the simulated cards, when the
// environment variable TAVREL_SIMULATED_CARDS names how many to offer.

#include "platform/capture_card.h"

#include <memory>

namespace tavrel::platform {

// The installed driver, or null with `result` set when there is none.
std::shared_ptr<CaptureCardDriver> openCaptureCardDriver(CardResult& result);

} // namespace tavrel::platform
