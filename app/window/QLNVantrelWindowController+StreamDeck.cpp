// The window's Stream Deck side: the key status of each declared action, pushed to the pads
// whenever what it depends on changes (never on a timer).
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/delegate/QLNStreamDeckProgramEnvironment.h"
#include "app/viewers/PodViewController.h"
#include "app/viewers/PodsController.h"
#include "app/window/QLNVantrelWindowController.h"
#include "session/model/QLNEngineArrayController.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "streamdeck/QLNStreamDeckController.h"

namespace app
{
namespace
{
// The value of the text's leading decimal integer, 0 without one.
qint64 streamDeckLeadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > (qint64(1) << 40))
            break;
    }
    return negative ? -value : value;
}
} // namespace

qint32 QLNVantrelWindowController::statusOfActionWithSelectorName(const QString& selectorName,
                                                                  const QString& parameter) const
{
    if (selectorName == u"mark:" || selectorName == u"setSelectedPageName:")
        return 1;
    if (selectorName == u"streamDeckAtLiveTime")
        return actionAtLiveTime() ? 2 : 1;
    if (selectorName == u"switchSelectedOutputToInputAtIndex:")
        return enabledEngineAtIndex(quint64(streamDeckLeadingInteger(parameter))) ? 1 : 0;
    if (selectorName == u"streamDeckShowPreviousPlaylist")
        return isShowingFirstPlaylist() ? 0 : 1;
    if (selectorName == u"streamDeckShowNextPlaylist")
        return isShowingLastPlaylist() ? 0 : 1;
    if (selectorName == u"streamDeckCreateNewPlaylist")
        return 1;
    // Any other command the window runs draws its key as it is; a name that is no command, dimmed.
    return QLNOperatorCommandRegistry::commandNamed(selectorName) ? 1 : 0;
}

void QLNVantrelWindowController::updateStreamDeckButtons()
{
    if (!app::QLNStreamDeckProgramEnvironment::isStreamDeckStarted())
        return;
    auto& controller = QLNStreamDeckController::sharedController();
    // Copied: setting a status may notify observers that reload the list.
    const auto actions = controller.availableApplicationActions();
    for (const auto& action : actions)
        if (action)
            controller.setKeyStatus(statusOfActionWithSelectorName(action->selectorName, action->parameter),
                                    action->selectorName, action->parameter);
}

QLNVantrelInputEngine* QLNVantrelWindowController::enabledEngineAtIndex(quint64 index) const
{
    if (!m_observedSession)
        return nullptr;
    const QList<QObject*> arranged = m_observedSession->inputsArrayController().arrangedObjects();
    quint64 count = 0;
    for (QObject* object : arranged) {
        auto* engine = qobject_cast<QLNVantrelInputEngine*>(object);
        if (!engine || !engine->isEnabled())
            continue;
        if (count == index)
            return engine;
        ++count;
    }
    return nullptr;
}

void QLNVantrelWindowController::observeInputsEnabledForStreamDeck()
{
    for (const QMetaObject::Connection& c : std::as_const(m_inputEnabledConnections))
        disconnect(c);
    m_inputEnabledConnections.clear();
    if (!m_observedSession)
        return;
    // Emitted on the thread that changed the flag; the refresh runs here, on the main thread.
    for (QLNVantrelInputEngine* input : m_observedSession->inputEngines())
        if (input)
            m_inputEnabledConnections << connect(
                input, &QLNVantrelInputEngine::enabledChanged, this, [this] { updateStreamDeckButtons(); },
                Qt::QueuedConnection);
}

void QLNVantrelWindowController::switchSelectedOutputToInputAtIndex(const QString& index)
{
    QLNVantrelInputEngine* input = enabledEngineAtIndex(quint64(streamDeckLeadingInteger(index)));
    if (!input || !m_pods)
        return;
    // Only the first selected output viewer, in grid order.
    for (PodViewController* pod : m_pods->podViewControllers()) {
        if (!pod || !pod->isSelected() || !pod->isOutputEngine())
            continue;
        if (auto* output = qobject_cast<QLNVantrelOutputEngine*>(pod->engine()))
            output->setInputEngine(input);
        return;
    }
}

} // namespace app
