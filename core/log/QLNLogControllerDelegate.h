#pragma once
// The technical log's display side. Every method is optional: the defaults "do not answer", and
// the log falls back as described beside each one. Display methods are called on the logging
// thread while the log holds its hand-over semaphore: an implementation hops to the main thread
// itself where it must, and never logs from within these calls.
#include <QString>
#include <QVariantMap>
#include <optional>

class QLNLogControllerDelegate
{
public:
    virtual ~QLNLogControllerDelegate() = default;

    // Asked when this process first writes to a daily file; a non-empty answer is written as the
    // file's initial line. Called on the log's writing queue.
    virtual std::optional<QString> initialLogMessage() { return std::nullopt; }

    // For every shown line and for the write-failure notice; answer false when not implemented,
    // so that shown lines go to displayLogMessage instead.
    virtual bool displayLogWithInfoDict(const QVariantMap& info)
    {
        (void)info;
        return false;
    }

    // For every shown line when displayLogWithInfoDict does not answer.
    virtual bool displayLogMessage(const QString& text, qint64 level)
    {
        (void)text;
        (void)level;
        return false;
    }
};
