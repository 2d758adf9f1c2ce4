#pragma once
// What a decoder's completion handler answered, and how often.
#include <QString>

#include "platform/media/SampleBuffer.h"

struct DecodeAnswer {
    int calls = 0;
    bool success = false;
    QString error;
    SampleBufferRef sample;

    void take(bool ok, const QString& text, const SampleBufferRef& out)
    {
        ++calls;
        success = ok;
        error = text;
        sample = out;
    }
};
