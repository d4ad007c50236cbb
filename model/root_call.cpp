/*
 * Invokes a named method on a QObject synchronously through Qt's meta-object system, passing up to
 * kRootCallArguments QVariant arguments and collecting a QVariant result. The argument count picks
 * one of four fixed invokeMethod calls, because each Q_ARG list is built at compile time.
 */
#include "model/root_call.h"

#include <QMetaObject>
#include <QObject>

namespace tavrel {

QVariant callRootFunction(QObject* root, const QByteArray& method, const QVariantList& args)
{
    if (!root || args.size() > kRootCallArguments)
        return {};
    QVariant result;
    const QGenericReturnArgument ret = Q_RETURN_ARG(QVariant, result);
    const char* name = method.constData();
    bool ok = false;
    switch (args.size()) {
    case 0:
        ok = QMetaObject::invokeMethod(root, name, Qt::DirectConnection, ret);
        break;
    case 1:
        ok = QMetaObject::invokeMethod(root, name, Qt::DirectConnection, ret, Q_ARG(QVariant, args[0]));
        break;
    case 2:
        ok = QMetaObject::invokeMethod(root, name, Qt::DirectConnection, ret, Q_ARG(QVariant, args[0]),
                                       Q_ARG(QVariant, args[1]));
        break;
    // Only three arguments can reach here, since larger lists return at the top.
    default:
        ok = QMetaObject::invokeMethod(root, name, Qt::DirectConnection, ret, Q_ARG(QVariant, args[0]),
                                       Q_ARG(QVariant, args[1]), Q_ARG(QVariant, args[2]));
        break;
    }
    // When invokeMethod fails, the result is an invalid QVariant.
    return ok ? result : QVariant();
}

} // namespace tavrel
