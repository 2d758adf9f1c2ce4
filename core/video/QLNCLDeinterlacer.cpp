/*
 * Answers each request with a fixed refusal (null, false or a constant description) and leaves the
 * buffers and error arguments untouched.
 */
#include "core/video/QLNCLDeinterlacer.h"

std::shared_ptr<QLNCLDeinterlacer> QLNCLDeinterlacer::create(const QString&, Error*)
{
    return nullptr;
}

bool QLNCLDeinterlacer::deinterlace(const PixelBufferRef&, const PixelBufferRef&, const PixelBufferRef&,
                                    Error*)
{
    return false;
}

QString QLNCLDeinterlacer::clDeviceDescription() const
{
    return QStringLiteral("OpenCL not availble on arm");
}
