/*
 * Passes the snack's text to the log at caution level.
 */
#include "shell/snack.h"

#include "foundation/message_hub.h"

namespace tavrel {

void showSnack(const QString& text, const QString&, const QString&)
{
    log(text.toStdString(), LogLevel::Caution);
}

} // namespace tavrel
