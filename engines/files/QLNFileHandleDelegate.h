#pragma once
#include <QByteArray>
#include <QString>

namespace engines
{

class QLNFileHandle;

// Told of writes that failed; called on the thread (or queue) that ran the write.
class QLNFileHandleDelegate
{
public:
    virtual ~QLNFileHandleDelegate() = default;
    virtual void fileHandleFailedToWriteDataErrorMessage(QLNFileHandle* handle, const QByteArray& data,
                                                         const QString& errorMessage) = 0;
};

} // namespace engines
