#pragma once
// What an image-processing node asks of its owner (the recording context): take its messages.
#include <QString>
#include <cstdint>

class QLNImageProcessingNode;

class QLNProcessingNodeMessageReceiver
{
public:
    virtual ~QLNProcessingNodeMessageReceiver() = default;
    // Level as in the technical log (0 error); show: worth showing the user.
    virtual void processingNodeMessage(QLNImageProcessingNode* node, const QString& message, int64_t level,
                                       bool show) = 0;
};
