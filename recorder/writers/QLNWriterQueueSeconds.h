#pragma once
// How many seconds of media wait in a writer's queue, for the fill reports and the abort rule.
#include <cmath>

#include "platform/media/BufferQueue.h"

// 0 for a missing queue or one whose duration is not a finite time.
inline double queueSeconds(const BufferQueue* queue)
{
    if (!queue)
        return 0;
    const double s = queue->duration().seconds();
    return std::isfinite(s) ? s : 0;
}
