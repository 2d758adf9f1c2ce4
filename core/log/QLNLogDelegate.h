#pragma once
// Anything that accepts log lines and passes them on (the technical log itself, or an owner that
// forwards its components' lines to it).
#include <QString>

class QLNLogDelegate
{
public:
    virtual ~QLNLogDelegate() = default;
    virtual void logMessage(const QString& text, qint64 level, bool show) = 0;
};
