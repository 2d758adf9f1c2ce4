#pragma once
// What a thumbnail encoder tells its owner: log lines (the text already formatted).
#include <QString>
#include <cstdint>

class QLNThumbnailEncoderDelegate
{
public:
    virtual ~QLNThumbnailEncoderDelegate() = default;
    virtual void logMessageWithLevel(int32_t level, bool show, const QString& message) = 0;
};
