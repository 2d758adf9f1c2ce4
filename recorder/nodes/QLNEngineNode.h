#pragma once
// A node of a recording's frame graph: image-processing nodes and, at the end of every chain,
// the video encoders. Nodes are shared (std::shared_ptr); a node and its previous node hold each
// other until the recording context clears previousNode when it finishes the graph.
#include <QList>
#include <cstdint>
#include <memory>

#include "platform/media/MediaTypes.h"
#include "platform/media/SampleBuffer.h"

class QLNEngineNode;
using QLNEngineNodeRef = std::shared_ptr<QLNEngineNode>;

// Values of type().
inline constexpr uint64_t QLNEngineNodeTypeEncoder = 1;
inline constexpr uint64_t QLNEngineNodeTypeImageProcessing = 2;

class QLNEngineNode
{
public:
    virtual ~QLNEngineNode() = default;

    virtual void setIncomingPixelFormat(OSType pixelFormat) = 0;
    // Called on the producer's thread; never blocks it.
    virtual void enqueueSampleBuffer(const SampleBufferRef& sampleBuffer) = 0;
    virtual void stop() = 0;
    // Waits until the frames already handed over are processed.
    virtual void finishFrames() = 0;
    virtual uint64_t type() const = 0;
    virtual QLNEngineNodeRef previousNode() const = 0;
    virtual void setPreviousNode(QLNEngineNodeRef node) = 0;

    // Optional members: a node without next nodes (an encoder) keeps these defaults.
    virtual void addNode(QLNEngineNodeRef) {}
    virtual void removeNode(const QLNEngineNodeRef&) {}
    virtual QList<QLNEngineNodeRef> nextNodes() const { return {}; }
};
