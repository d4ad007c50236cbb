#include "platform/capture_card.h"

#include <cstdio>

namespace tavrel::platform {

// Gives fixed text for the known failure codes. Any other code, CardFalse included, becomes
// "Unknown error 0x" plus its unpadded hex value, so CardFalse (1) gives "Unknown error 0x1".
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
