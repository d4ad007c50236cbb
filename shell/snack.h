#pragma once
// The page's snack bar, reachable from the shell's objects without the window's headers.

#include <QString>

namespace tavrel {

// Shows the text in the snack bar with that background and text colour (names or "#rrggbb").
void showSnack(const QString& text, const QString& colour, const QString& textColour);

} // namespace tavrel
