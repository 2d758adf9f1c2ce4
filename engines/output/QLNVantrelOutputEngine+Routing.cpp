// Routing: one source at a time, an input engine or a playlist player (or nothing).
#include "engines/frames/QLNEnginesLog.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/shared/QLNEnginePod.h"
#include "playout/audio/QLNAudioEngine.h"
#include "session/model/Playlist.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

::QLNVantrelInputEngine* QLNVantrelOutputEngine::inputEngine() const
{
    // The lock covers the read and not the use: the caller gets a pointer it does not own, null
    // when no input is routed.
    std::lock_guard g(m_outputSourceLock);
    return m_inputEngine;
}

PlaylistPlaybackController* QLNVantrelOutputEngine::playlistPlaybackController() const
{
    std::lock_guard g(m_outputSourceLock);
    return m_playlistPlaybackController;
}

// Either argument may be null to unroute that side, and a side whose argument is unchanged keeps
// its source untouched. The pointers are swapped first, then the old source is released once no
// pull can be using it, then the stored IDs follow, and the signals come last.
void QLNVantrelOutputEngine::setInputEnginePlaylistPlaybackController(::QLNVantrelInputEngine* input,
                                                                      PlaylistPlaybackController* controller,
                                                                      bool saveChangeToUserDefaults)
{
    bool inputChanged = false;
    bool controllerChanged = false;
    QLNOutputFrameSource* oldSource = nullptr;
    QLNOutputFrameSource* newSource = nullptr;
    QLNPlaylistPlaybackSource* oldPlayer = nullptr;
    QLNPlaylistPlaybackSource* newPlayer = nullptr;
    {
        // Pulls that start after this block see the new routes, while one already running may
        // still hold the old pointers it copied.
        std::lock_guard g(m_outputSourceLock);
        inputChanged = input != m_inputEngine;
        controllerChanged = controller != m_playlistPlaybackController;
        if (inputChanged) {
            oldSource = m_inputSource;
            m_inputEngine = input;
            // An object that does not implement the frame source interface gives null here, so it
            // is remembered as the input but the pull takes no frames from it.
            m_inputSource = dynamic_cast<QLNOutputFrameSource*>(input);
            newSource = m_inputSource;
        }
        if (controllerChanged) {
            oldPlayer = m_playerSource;
            m_playlistPlaybackController = controller;
            m_playerSource = dynamic_cast<QLNPlaylistPlaybackSource*>(controller);
            newPlayer = m_playerSource;
        }
    }
    const auto clearPreview = [this] {
        m_podSlot.push([](QLNEnginePod& pod) {
            if (QLNPreview* preview = pod.previewView())
                preview->setPixelBuffer(nullptr);
        });
    };
    // A routed source that goes away unroutes itself, after any pull still using it.
    const auto unrouteWhenDestroyed = [this](QMetaObject::Connection& c, QObject* source, auto clear) {
        // The old connection must go first, or the former source's destruction would later clear
        // the route of its successor.
        disconnect(c);
        if (source)
            c = connect(source, &QObject::destroyed, this, [this, clear] {
                // Same order as in the pull: m_pullLock, then m_outputSourceLock. The clearing
                // functions only reset pointers and call nothing on the source, whose derived
                // parts are already gone when destroyed() is emitted.
                std::lock_guard p(m_pullLock);
                std::lock_guard g(m_outputSourceLock);
                clear();
            });
    };
    if (inputChanged)
        unrouteWhenDestroyed(m_inputDestroyed, input, [this] {
            m_inputEngine = nullptr;
            m_inputSource = nullptr;
        });
    if (controllerChanged)
        unrouteWhenDestroyed(m_playerDestroyed, controller, [this] {
            m_playlistPlaybackController = nullptr;
            m_playerSource = nullptr;
        });

    if (inputChanged) {
        {
            // Waits for a pull in flight, which may still use the old input.
            std::lock_guard g(m_pullLock);
            if (m_outputAudioBuffer && advanceByOneSampleForNTSCRate()) {
                // One silent sample frame moves all audio written afterwards back by one sample.
                // It is written under m_pullLock because the buffer allows one thread at a time.
                m_outputAudioBuffer->writeSilence(1);
                consoleLine(QStringLiteral("'%1' Advancing by one sample of size %2")
                                .arg(displayName())
                                .arg(m_outputAudioBuffer->bytesPerSampleFrame()));
            }
        }
        // Comes after the wait above, so the old input is not told that this output has left while
        // a pull is still reading from it.
        if (oldSource) {
            oldSource->removeOutput(this);
            oldSource->setPreviewAudioVolume(0, this);
        }
        if (newSource) {
            // The volume is set before the output is added, so it is already in place when the
            // input starts to serve this output.
            newSource->setPreviewAudioVolume(m_audioVolume.load(), this);
            newSource->addOutput(this);
        }
        clearPreview();
    }

    if (controllerChanged) {
        clearPreview();
        {
            // The pull runs audio through this engine under the same lock, so the graph does not
            // start or stop in the middle of a buffer.
            std::lock_guard g(m_pullLock);
            if (m_playlistPreviewAudioEngine) {
                if (controller)
                    m_playlistPreviewAudioEngine->startGraph();
                else
                    m_playlistPreviewAudioEngine->stopGraph();
            }
        }
        // A player feeds one output at a time. The other output is unrouted completely before this
        // one claims the player; that nested call passes a null controller, so it finds no new
        // player and goes no deeper.
        if (newPlayer) {
            ::QLNVantrelOutputEngine* other = newPlayer->outputEngine();
            if (other && other != this)
                other->setInputEnginePlaylistPlaybackController(nullptr, nullptr, true);
        }
        // The test protects a player that another output has claimed in the meantime: its link to
        // that output must stay.
        if (oldPlayer && oldPlayer->outputEngine() == this)
            oldPlayer->setOutputEngine(nullptr);
        if (newPlayer) {
            newPlayer->setOutputEngine(this);
            Playlist* playlist = newPlayer->playlist();
            const QList<PlaylistItem*> items = playlist ? playlist->playlistItems() : QList<PlaylistItem*>();
            // Cues the first item, or null when the player has no playlist or an empty one.
            newPlayer->cueClip(items.isEmpty() ? nullptr : items.first());
        }
    }

    if (inputChanged || controllerChanged)
        emitSignPostForCurrentSource();

    QLNVantrelSession* s = session();
    // While the session closes, the remembered IDs and names stay as they are, so that taking the
    // routes down does not erase which source this output had.
    if (!s || !s->isClosingSession()) {
        std::lock_guard g(m_displayNameLock);
        m_playerUniqueID = controller ? controller->uniqueID() : QString();
        m_playerDisplayName = controller ? controller->displayName() : QString();
        m_inputUniqueID = input ? input->inputUniqueID() : QString();
    }
    if (s && !s->isClosingSession() && !s->isReopeningSession())
        s->updateOutputInfoForOutputEngine(this);
    // Has to follow the block above, because the dictionary that gets saved is built from those
    // IDs and names.
    if (saveChangeToUserDefaults)
        updateUserDefaults();

    // Emitted with no lock of this method held, so a slot may call the getters that take
    // m_outputSourceLock.
    if (controllerChanged)
        emit playlistPlaybackControllerChanged();
    if (inputChanged)
        emit inputEngineChanged();
}

// Answers 0 when no input is routed, also while a playlist plays.
int QLNVantrelOutputEngine::recordingStatus() const
{
    std::lock_guard g(m_outputSourceLock);
    return m_inputEngine ? m_inputEngine->status() : 0;
}

// Does nothing while a player or no source is routed. The lock is held through the call, so the
// route cannot be swapped during it.
void QLNVantrelOutputEngine::gotoNextAvailableFrame()
{
    std::lock_guard g(m_outputSourceLock);
    if (m_inputSource)
        m_inputSource->gotoNextAvailableFrame();
}

void QLNVantrelOutputEngine::gotoPreviousAvailableFrame()
{
    std::lock_guard g(m_outputSourceLock);
    if (m_inputSource)
        m_inputSource->gotoPreviousAvailableFrame();
}

QObject* QLNVantrelOutputEngine::inputEngineObject() const
{
    return inputEngine();
}

QObject* QLNVantrelOutputEngine::playlistPlaybackControllerObject() const
{
    return playlistPlaybackController();
}

} // namespace engines
