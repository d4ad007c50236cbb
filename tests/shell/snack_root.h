/*
 * Builds an in-memory QML object whose showSnack appends each text to a list, installs it as
 * GlobalShunt's qmlRoot while the fixture lives, and reads the list back through snacks(); the
 * destructor clears qmlRoot so that no later test reaches the deleted object.
 */
#pragma once
// A QML root object for GlobalShunt with the page's showSnack function, recording each snack.

#include "shell/objects/global_shunt.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace tavrel::test {

struct SnackRoot {
    SnackRoot()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\n"
                          "QtObject {\n"
                          "    property var texts: []\n"
                          "    property var lastColour\n"
                          "    function showSnack(text, colour, textColour) { texts.push(text); lastColour = colour }\n"
                          "}\n",
                          QUrl());
        // create() returns null when the QML text does not compile; the expectation then prints
        // the component's errors, and qmlRoot is set to null.
        root.reset(component.create());
        EXPECT_TRUE(root) << component.errorString().toStdString();
        GlobalShunt::instance().qmlRoot = root.get();
    }
    ~SnackRoot() { GlobalShunt::instance().qmlRoot = nullptr; }

    QStringList snacks() const { return root->property("texts").toStringList(); }

    // Declared before root, so the members are destroyed in reverse order and root goes before the
    // engine that created it.
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
};

} // namespace tavrel::test
