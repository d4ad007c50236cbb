#pragma once
// Calls a QML function of an applet's root object the way renderer.call does: each argument and
// the result a variant, at most kRootCallArguments arguments. Nothing when the object or the
// function is missing (Qt says which). The object's thread.

#include <QByteArray>
#include <QVariant>
#include <QVariantList>

class QObject;

namespace tavrel {

inline constexpr int kRootCallArguments = 3;

QVariant callRootFunction(QObject* root, const QByteArray& method, const QVariantList& args);

} // namespace tavrel
