#include "platform/capture_card.h"

#include "platform/simulated_card.h"

#include <cstdio>

namespace tavrel::platform {

namespace {

// The simulated cards as a driver.
class SimulatedDriver : public CaptureCardDriver {
public:
    CardResult getInt(std::uint32_t id, std::int64_t& value) override
    {
        if (id != CardId::ApiVersion)
            return CardInvalidArg;
        value = (12 << 24) | (4 << 16) | (1 << 8);
        return CardOk;
    }
    std::vector<std::shared_ptr<CaptureCardDevice>> cards() override
    {
        const auto& sims = simulatedCards();
        return {sims.begin(), sims.end()};
    }
};

} // namespace

std::shared_ptr<CaptureCardDriver> openCaptureCardDriver(CardResult& result)
{
    if (simulatedCards().empty()) {
        result = static_cast<CardResult>(0x80040154u); // no driver registered
        return nullptr;
    }
    result = CardOk;
    static const auto driver = std::make_shared<SimulatedDriver>();
    return driver;
}

std::string cardResultText(CardResult result)
{
    switch (result) {
    case CardOk:
        return "The operation completed successfully.";
    case CardNotImplemented:
        return "Not implemented";
    case CardNoInterface:
        return "No such interface supported";
    case CardFail:
        return "Unspecified error";
    case CardOutOfMemory:
        return "Not enough memory resources are available to complete this operation.";
    case CardInvalidArg:
        return "The parameter is incorrect.";
    case CardAccessDenied:
        return "Access is denied.";
    default:
        break;
    }
    char text[40];
    std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
    return text;
}

} // namespace tavrel::platform
