// The key map of the viewers: while the window itself holds the focus, a key press becomes an
// operator command; keys the map leaves go to the viewers, the browser and the playlist in turn.
#include "app/window/QLNVantrelWindowController.h"

#include <QKeyEvent>

#include "app/widgets/QLNKeyEventAdapter.h"

namespace app
{

// Reduces a Qt event to the plain values the key table works on, so handleKeyPress can also be
// given a key that did not come from a QKeyEvent.
QLNVantrelWindowController::KeyPress QLNVantrelWindowController::keyPressForEvent(const QKeyEvent* event)
{
    const QLNKeyEventAdapter adapted(*event);
    const uint64_t flags = adapted.modifierFlags();
    KeyPress k;
    k.charactersIgnoringModifiers = adapted.charactersIgnoringModifiers();
    k.shift = flags & QLNKeyEventAdapter::Shift;
    k.option = flags & QLNKeyEventAdapter::Option;
    k.control = flags & QLNKeyEventAdapter::Control;
    k.command = flags & QLNKeyEventAdapter::Command;
    k.keyCode = adapted.keyCode();
    return k;
}

// The handlers get the keys the table leaves, in the order of the parameters. Each returns true to
// keep a key from the next one, and an empty handler is skipped.
void QLNVantrelWindowController::setAreaKeyHandlers(AreaKeyHandler pods, AreaKeyHandler browser,
                                                    AreaKeyHandler playlist)
{
    m_podsKeys = std::move(pods);
    m_browserKeys = std::move(browser);
    m_playlistKeys = std::move(playlist);
}

bool QLNVantrelWindowController::handleKeyDown(QKeyEvent* event)
{
    if (!event || !m_isFirstResponder)
        return false;
    const KeyPress key = keyPressForEvent(event);
    // A key without characters ends here and is not offered to the three handlers either.
    if (key.charactersIgnoringModifiers.isEmpty()) {
        // A modifier going down is no key of its own.
        const int k = event->key();
        const bool modifierOnly = k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Meta ||
                                  k == Qt::Key_Alt || k == Qt::Key_AltGr || k == Qt::Key_Super_L ||
                                  k == Qt::Key_Super_R || k == Qt::Key_CapsLock;
        if (!modifierOnly)
            log(QStringLiteral("Main window: key %1 has no characters, no command").arg(k), 3);
        return false;
    }
    // The table has the first say, so a handler never sees a key that is an operator command.
    if (handleKeyPress(key))
        return true;
    if (m_podsKeys && m_podsKeys(event))
        return true;
    if (m_browserKeys && m_browserKeys(event))
        return true;
    return m_playlistKeys && m_playlistKeys(event);
}

bool QLNVantrelWindowController::handleKeyPress(const KeyPress& key)
{
    // Checked again because this method can be called without passing through handleKeyDown; the
    // second test also protects the at(0) below.
    if (!m_isFirstResponder || key.charactersIgnoringModifiers.isEmpty())
        return false;
    const char16_t c = key.charactersIgnoringModifiers.at(0).toLower().unicode();
    // "Alone": of Shift, Option and Control only the one named is down.
    const bool none = !key.shift && !key.option && !key.control;
    // Command takes no part in these three tests, so Command-I still counts as none and marks In.
    // A key that needs to tell Command apart must test it itself, as l does.
    const bool shiftAlone = key.shift && !key.option && !key.control;
    const bool optionAlone = key.option && !key.shift && !key.control;
    // May be null, so the cases that use it directly test it first.
    QLNCommandEngineTarget* engine = engineTarget();
    // Each case starts out as handled and has to say so when a combination is not its own; a case
    // that forgets would swallow the key.
    bool handled = true;
    switch (c) {
    case u' ':
        viewersTogglePlayPause();
        break;
    case u'g':
        // Only Control takes g out of the table; with Shift, Option or Command it still goes live.
        if (key.control)
            handled = false;
        else
            gotoLive();
        break;
    case kEndFunctionKey:
        gotoLive();
        break;
    case kHomeFunctionKey:
        gotoStart();
        break;
    case kLeftArrowFunctionKey:
        viewersGotoPreviousFrame();
        break;
    case kRightArrowFunctionKey:
        viewersGotoNextFrame();
        break;
    case u'i':
        if (none)
            markInAtLiveTime(false);
        else if (optionAlone)
            clearIn();
        else if (shiftAlone)
            gotoIn();
        else
            handled = false;
        break;
    case u'o':
        if (none)
            markOutAtLiveTime(false);
        else if (optionAlone)
            clearOut();
        else if (shiftAlone)
            gotoOut();
        else
            handled = false;
        break;
    case u'x':
        // Plain x is left for the handlers, so clearing both points at once needs Option.
        if (optionAlone) {
            clearIn();
            clearOut();
        } else {
            handled = false;
        }
        break;
    case u'j':
        playbackRateDecrement();
        break;
    case u'k':
        // The key counts as handled even when there is no engine target, so it does not move on to
        // the browser or the playlist.
        if (engine)
            engine->setPlaybackRate(0);
        break;
    case u'l':
        // Plain l speeds playback up and Command-l flips live on inputs. With Shift, Option or
        // Control the key is passed on.
        if (none && !key.command)
            playbackRateIncrement();
        else if (none && key.command) {
            if (engine)
                engine->setLiveOnInputs(!engine->liveOnInputs());
        } else {
            handled = false;
        }
        break;
    case u'm':
        if (none)
            createPlayheadClipMarker();
        else if (optionAlone)
            createLiveClipMarker();
        else
            handled = false;
        break;
    default:
        handled = false;
        break;
    }
    // Escape leaves full screen whatever the table did.
    if (key.keyCode == kEscapeKeyCode && m_window && m_window->isFullScreen()) {
        m_window->showNormal();
        handled = true;
    }
    return handled;
}

} // namespace app
