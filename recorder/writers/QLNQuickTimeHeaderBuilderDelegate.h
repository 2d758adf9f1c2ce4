#pragma once
// How a header build reports to the growing-file writer. Every call comes on the build's queue
// (a global concurrent queue), never on the writer's own queues.
#include "recorder/writers/QLNQuickTimeHeader.h"

class QLNQuickTimeHeaderBuilderDelegate
{
public:
    virtual ~QLNQuickTimeHeaderBuilderDelegate() = default;
    // Exactly one of the two per build.
    virtual void didCreateHeader(const QLNQuickTimeHeader& header) = 0;
    virtual void failedCreatingGrowingHeader(bool growing, const QString& error, const QString& path,
                                             quint64 sequenceNumber) = 0;
    // Log lines of a build (the technical log's level and show flag).
    virtual void headerBuilderMessage(const QString& text, int level, bool show)
    {
        Q_UNUSED(text)
        Q_UNUSED(level)
        Q_UNUSED(show)
    }
};
