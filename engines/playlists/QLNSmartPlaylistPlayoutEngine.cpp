/*
 * Forwards the playlist engine interface to one smart engine that this object creates and owns.
 * The object keeps no other state, so results and the effects of call order are those of the smart
 * engine. Steps of its own are found in the constructor, which strips the engine of its auxiliary
 * outputs, in the destructor, which stops it, and in copyNextPixelBuffer, which fills in two
 * arguments the interface lacks.
 */
#include "engines/playlists/QLNSmartPlaylistPlayoutEngine.h"

#include "playout/engine/smart/QLNSmartEngineLib.h"

namespace engines
{

QLNSmartPlaylistPlayoutEngine::QLNSmartPlaylistPlayoutEngine()
    : m_engine(std::make_unique<QLNSmartEngineLib>())
{
    // A starting value only: setOwnsOutput can change it later on the same engine.
    m_engine->setOwnsOutput(false);
    std::vector<QLNEngineBase::AuxiliaryOutput> all;
    // The outputs are copied into a list first and removed in a second pass, so that the engine's
    // collection does not change while it is being enumerated. The block leaves its bool argument
    // alone, so it never asks for an early end.
    m_engine->enumerateAuxiliaryOutputUsingBlock(
        [&](const QLNEngineBase::AuxiliaryOutput& o, bool*) { all.push_back(o); });
    for (const QLNEngineBase::AuxiliaryOutput& o : all)
        m_engine->removeAuxiliaryOutput(o);
}

QLNSmartPlaylistPlayoutEngine::~QLNSmartPlaylistPlayoutEngine()
{
    // Stopped while the delegate is still set, so calls the engine makes to it during the stop can
    // still arrive; the delegate must be alive here or have been cleared before. m_engine itself
    // is destroyed after this body.
    m_engine->stopEngine();
    m_engine->setDelegate(nullptr);
}

void QLNSmartPlaylistPlayoutEngine::setDelegate(QLNEngineDelegate* delegate)
{
    m_engine->setDelegate(delegate);
}

void QLNSmartPlaylistPlayoutEngine::setOwnsOutput(bool owns)
{
    m_engine->setOwnsOutput(owns);
}

QLNVideoOutputRef QLNSmartPlaylistPlayoutEngine::selectedOutput() const
{
    return m_engine->selectedOutput();
}

void QLNSmartPlaylistPlayoutEngine::setSelectedOutput(const QLNVideoOutputRef& output)
{
    m_engine->setSelectedOutput(output);
}

void QLNSmartPlaylistPlayoutEngine::setEngineASBD(const AudioStreamBasicDescription& asbd)
{
    m_engine->setEngineASBD(asbd);
}

bool QLNSmartPlaylistPlayoutEngine::engineStarted() const
{
    return m_engine->engineStarted();
}

bool QLNSmartPlaylistPlayoutEngine::startEngine()
{
    return m_engine->startEngine();
}

bool QLNSmartPlaylistPlayoutEngine::stopEngine()
{
    return m_engine->stopEngine();
}

bool QLNSmartPlaylistPlayoutEngine::startPlayback()
{
    return m_engine->startPlayback();
}

bool QLNSmartPlaylistPlayoutEngine::stopPlayback()
{
    return m_engine->stopPlayback();
}

void QLNSmartPlaylistPlayoutEngine::pausePlayback(bool pause)
{
    m_engine->pausePlayback(pause);
}

bool QLNSmartPlaylistPlayoutEngine::forceNextItem()
{
    return m_engine->forceNextItem();
}

bool QLNSmartPlaylistPlayoutEngine::setCurrentItemTime(double seconds)
{
    return m_engine->setCurrentItemTime(seconds);
}

void QLNSmartPlaylistPlayoutEngine::clearQueuedItemsAndAskForNextItem(bool ask)
{
    m_engine->clearQueuedItemsAndAskForNextItem(ask);
}

void QLNSmartPlaylistPlayoutEngine::updateItemWithUniqueID(const QString& uniqueID,
                                                           const QVariantMap& attributes,
                                                           UpdateHandler completionHandler)
{
    m_engine->updateItemWithUniqueID(uniqueID, attributes, std::move(completionHandler));
}

int32_t QLNSmartPlaylistPlayoutEngine::enginePlaybackStatus() const
{
    return m_engine->enginePlaybackStatus();
}

QVariantMap QLNSmartPlaylistPlayoutEngine::playbackStatus() const
{
    return m_engine->playbackStatus();
}

void QLNSmartPlaylistPlayoutEngine::copyNextPixelBuffer(PixelBufferRef* pixelBuffer,
                                                        const void** audioSamples, uint64_t numberOfSamples,
                                                        SampleBufferRef* closedCaptionBuffer, bool preroll)
{
    // The nullptr and the final 0 are fixed here; callers of the interface cannot choose them.
    m_engine->copyNextPixelBuffer(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, nullptr,
                                  preroll, 0);
}

// This and the three ratios below replace the interface's defaults of 0 with the engine's own
// figures.
double QLNSmartPlaylistPlayoutEngine::diskPerformanceRatio() const
{
    return m_engine->diskPerformanceRatio();
}

double QLNSmartPlaylistPlayoutEngine::decompressionPerformanceRatio() const
{
    return m_engine->decompressionPerformanceRatio();
}

double QLNSmartPlaylistPlayoutEngine::renderingPerformanceRatio() const
{
    return m_engine->renderingPerformanceRatio();
}

double QLNSmartPlaylistPlayoutEngine::transferPerformanceRatio() const
{
    return m_engine->transferPerformanceRatio();
}

} // namespace engines
