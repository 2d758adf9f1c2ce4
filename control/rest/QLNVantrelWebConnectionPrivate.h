#pragma once
// Shared by the route files of QLNVantrelWebConnection.
#include "control/rest/QLNVantrelWebConnection.h"
#include "control/web/QLNJSONUtilities.h"
#include "engines/controller/QLNEngineController.h"
#include "platform/foundation/Dispatch.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNVantrelSession.h"

#include <QMetaType>

struct QLNVantrelWebConnection::Context {
    QLNVantrelSession* session = nullptr;
    engines::QLNEngineController* engineController = nullptr;
};

namespace rest
{

inline bool isString(const QVariant& v)
{
    return v.isValid() && v.typeId() == QMetaType::QString;
}

inline bool isList(const QVariant& v)
{
    return v.isValid() && (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList);
}

inline QByteArray result(bool success)
{
    return QLNJSONUtilities::JSONDataWithResult(success);
}

inline QByteArray result(bool success, const QString& error)
{
    return QLNJSONUtilities::JSONDataWithResult(success, error);
}

inline QByteArray json(const QVariant& container)
{
    QByteArray bytes = QLNJSONUtilities::JSONDataWithContainer(container);
    return bytes.isNull() ? QByteArrayLiteral("{}") : bytes;
}

// Runs block on the main queue and waits for it (at once when already there).
template <typename F> void onMain(F&& block)
{
    if (dispatch::isMainThread())
        block();
    else
        dispatch::main()->sync(std::forward<F>(block));
}

// The session is still the current one (it may have closed while the request waited).
inline bool stillCurrent(QLNVantrelSession* session)
{
    return session && QLNVantrelSessionsController::sharedController().currentSession() == session;
}

} // namespace rest
