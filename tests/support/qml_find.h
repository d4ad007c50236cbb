#pragma once
// A function for QML pages that tests hand the controller: find(item, name) walks an item's
// children for the one with that objectName (null when there is none).

namespace tavrel::test {

inline constexpr const char* kQmlFindFunction = R"(
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (var i = 0; i < item.children.length; ++i) {
            var found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
)";

} // namespace tavrel::test
