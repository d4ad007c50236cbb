// Chosen here, above both the interface and the simulation, so that the interface's own file
// stays free of the simulation.
#include "platform/capture_card_driver.h"

#include "platform/simulated_card.h"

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

} // namespace tavrel::platform
