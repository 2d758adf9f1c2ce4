#pragma once
// The interface of a GPU deinterlacer for interlaced pixel buffers. No such device is offered on
// this system: create() always answers null, and the output engines carry on without one.
#include <QString>
#include <memory>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"

class QLNCLDeinterlacer
{
public:
    // Always null; no error is given.
    static std::shared_ptr<QLNCLDeinterlacer> create(const QString& osVersion, Error* error = nullptr);

    // Always false; no error is given.
    bool deinterlace(const PixelBufferRef& pixelBuffer, const PixelBufferRef& evenFields,
                     const PixelBufferRef& oddFields, Error* error = nullptr);
    QString clDeviceDescription() const;

    double timeout() const { return m_timeout; }
    void setTimeout(double seconds) { m_timeout = seconds; }
    bool isBusy() const { return m_isBusy; }
    void setIsBusy(bool busy) { m_isBusy = busy; }
    bool previousCallTimedOut() const { return m_previousCallTimedOut; }

private:
    QLNCLDeinterlacer() = default;
    dispatch::QueuePtr m_dispatchQueue;
    std::shared_ptr<dispatch::Semaphore> m_workSemaphore;
    bool m_isBusy = false;
    double m_timeout = 0;
    bool m_previousCallTimedOut = false;
};
