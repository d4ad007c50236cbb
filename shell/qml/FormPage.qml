// A page of setting rows that scrolls down, and sideways too where its rows are wider than the
// window (a large scale), with the bar then in sight: no control is ever out of reach. `form` is
// the item that holds the rows.
import QtQuick 2.15
import QtQuick.Controls 2.15

ScrollView {
    property Item form
    clip: true
    contentWidth: form ? form.implicitWidth + 2 * form.x : availableWidth
    ScrollBar.horizontal.policy: contentWidth > availableWidth ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    // The sideways bar stands below the rows, not over the last of them: the rows are clipped
    // above it.
    contentItem.clip: true
    bottomPadding: ScrollBar.horizontal.policy === ScrollBar.AlwaysOn ? ScrollBar.horizontal.height : 0
}
