// The grid's answers to the operator's hands: which output pod is selected (the engine
// controller's selected output), Option-click and digit routing, the pods menu, engines and pods
// dropped on a pod, and the keys the main window leaves to the viewers.
#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include "app/application/VantrelApplication.h"
#include "app/viewers/PodsController.h"
#include "app/widgets/QLNKeyEventAdapter.h"
#include "app/window/QLNVantrelWindowController.h"
#include "core/engine/QLNKeyboardUtility.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"

namespace app
{

namespace
{

// Null for no pod, for a pod without an engine and for a pod that shows an input. Callers use it
// as the test "is this an output pod", so they need no separate null check on the pod.
engines::QLNVantrelOutputEngine* gridOutputOf(const PodViewController* pod)
{
    return pod ? dynamic_cast<engines::QLNVantrelOutputEngine*>(pod->engine()) : nullptr;
}

engines::QLNVantrelInputEngine* gridInputOf(const PodViewController* pod)
{
    return pod ? dynamic_cast<engines::QLNVantrelInputEngine*>(pod->engine()) : nullptr;
}

// Takes the keyboard focus back from whatever field holds it, which is the state in which
// handleKeyDown accepts the tab characters. A view that is null or sits in some other kind of
// window is left alone.
void gridWindowBecomesFirstResponder(QWidget* view)
{
    if (!view)
        return;
    if (auto* window = qobject_cast<QLNVantrelWindow*>(view->window()))
        window->makeFirstResponder(nullptr);
}

} // namespace

// The engine controller owns the selection and the pods' flags only mirror it, so a click goes to
// the controller first. A pod that shows an input, or nothing, changes neither the selected output
// nor any flag.
void PodsController::selectPod(PodViewController* pod)
{
    engines::QLNVantrelOutputEngine* output = gridOutputOf(pod);
    engines::QLNEngineController* ec = engineController();
    if (output && ec) {
        ec->setSelectedOutputEngine(output);
        // The same engine again notifies nothing, yet the pods may have been deselected by hand.
        updateSelectedPod();
    }
}

// Brings every pod's flag in line with the controller's selected output by comparing engine
// pointers. Two pods that show the same output are therefore both selected, and without a
// controller or a selected output all of them end up deselected.
void PodsController::updateSelectedPod()
{
    engines::QLNEngineController* ec = engineController();
    QObject* selected = ec ? static_cast<QObject*>(ec->selectedOutputEngine()) : nullptr;
    for (PodViewController* pod : m_podViewControllers) {
        // The test for a null selection comes first because an empty pod's null engine would
        // otherwise equal it and light up.
        const bool shows = selected && pod->engine() == selected;
        if (pod->isSelected() != shows)
            pod->setIsSelected(shows);
    }
}

void PodsController::selectionDidChange()
{
    updatePodSelectionMenu();
}

// The result follows the grid's order, not the order in which the pods were selected. It is a list
// of its own, so callers can change engines while walking it.
QList<PodViewController*> PodsController::selectedPods() const
{
    QList<PodViewController*> pods;
    for (PodViewController* pod : m_podViewControllers)
        if (pod->isSelected())
            pods << pod;
    return pods;
}

// Flips the pod's own flag and leaves the controller's selected output as it was. The next
// updateSelectedPod overrules it. An index past the last pod is ignored.
void PodsController::toggleSelectPodViewAtIndex(quint64 i)
{
    if (i < m_podViewControllers.size())
        m_podViewControllers[i]->setIsSelected(!m_podViewControllers[i]->isSelected());
}

// Does nothing while the grid allows a single selection. Like the toggle above, it sets pod flags
// without telling the engine controller, so Option-click and the digits then act on all output
// pods at once.
void PodsController::selectAllPodViews()
{
    if (!canSelectMultiplePods())
        return;
    for (PodViewController* pod : m_podViewControllers)
        pod->setIsSelected(true);
}

void PodsController::deselectAllPodViews()
{
    if (!allowEmptySelection())
        return;
    for (PodViewController* pod : m_podViewControllers)
        pod->setIsSelected(false);
}

// This is the selection of the grid as a whole, shown by the thin line, and has nothing to do with
// which pods are selected. The line exists once buildTransport has run; before that the call has
// no effect.
void PodsController::setIsSelected(bool selected)
{
    if (m_selectionLine)
        m_selectionLine->setVisible(selected);
}

// Routes the clicked pod's source to the selected pods. With pod 1 showing an input and pod 2 a
// selected output, Option-click on pod 1 feeds that input to pod 2's output. Clicking an output
// pod instead copies whatever that output is playing.
void PodsController::altClickOnPod(PodViewController* pod)
{
    QLNVantrelInputEngine* input = nullptr;
    PlaylistPlaybackController* player = nullptr;
    if (engines::QLNVantrelInputEngine* i = gridInputOf(pod)) {
        input = i;
    } else if (engines::QLNVantrelOutputEngine* o = gridOutputOf(pod)) {
        // A playlist player takes precedence over the output's input, and the input is read only
        // when there is no player. Exactly one of the two is therefore set when the loop below
        // chooses between them.
        player = o->playlistPlaybackController();
        if (!player)
            input = o->inputEngine();
    }
    if (!input && !player)
        return;
    for (PodViewController* selected : selectedPods()) {
        engines::QLNVantrelOutputEngine* o = gridOutputOf(selected);
        // Selected pods that show an input, or nothing, have no source to replace and are passed
        // over.
        if (!o)
            continue;
        if (player)
            o->setPlaylistPlaybackController(player);
        else
            o->setInputEngine(input);
    }
}

// The application's menu wins when there is one. Otherwise the grid creates its own on the first
// call and returns the same one afterwards; the const_cast is there because that late creation
// happens in a const method.
QMenu* PodsController::podsSelectionMenu() const
{
    if (auto* application = qobject_cast<app::VantrelApplication*>(QCoreApplication::instance()))
        if (QMenu* menu = application->podsSelectionMenu())
            return menu;
    auto* self = const_cast<PodsController*>(this);
    if (!m_ownPodsSelectionMenu) {
        self->m_ownPodsSelectionMenu = new QMenu(QStringLiteral("Viewers"));
        self->m_ownPodsSelectionMenu->setObjectName(QStringLiteral("podsSelectionMenu"));
    }
    return m_ownPodsSelectionMenu;
}

void PodsController::updatePodSelectionMenu()
{
    QMenu* menu = podsSelectionMenu();
    // The menu is rebuilt from nothing on each call, so items never outlive a change in the number
    // or order of pods. Clearing also deletes the old actions the menu owns, and their connections
    // go with them.
    menu->clear();
    for (size_t i = 0; i < m_podViewControllers.size(); ++i) {
        PodViewController* pod = m_podViewControllers[i];
        const engines::QLNInOutEngine* e = dynamic_cast<engines::QLNInOutEngine*>(pod->engine());
        // Titles and keys count from one while the stored tag counts from zero: the pod at index 2
        // without a named engine reads "Viewer 3", shows the key 3 and carries the tag 2.
        const QString title = e ? e->displayName() : QStringLiteral("Viewer %1").arg(i + 1);
        QAction* item = menu->addAction(title);
        // The digit keys themselves go through handleKeyDown; the item only shows the key.
        item->setShortcut(QKeySequence(QString::number(i + 1)));
        // With the widget context the shortcut doesn't fire from elsewhere in the window, so a
        // digit isn't answered twice, once by the menu and once by handleKeyDown.
        item->setShortcutContext(Qt::WidgetShortcut);
        item->setData(qulonglong(i));
        item->setCheckable(true);
        item->setChecked(pod->isSelected());
        connect(item, &QAction::triggered, this, [this, item] { inputSelectionMenuItemAction(item); });
    }
}

void PodsController::viewerSelectionMenuItemAction(QObject* sender)
{
    const auto* action = qobject_cast<QAction*>(sender);
    // A sender that is no action gets the largest possible tag, which the range test below
    // rejects. The same test covers an item whose pod has since gone.
    const quint64 tag = action ? action->data().toULongLong() : quint64(-1);
    if (tag < m_podViewControllers.size())
        selectPod(m_podViewControllers[tag]);
}

// A click in the grid takes the focus out of any text field, then places the clips and markers
// table right after the grid in the tab order. The order is set again on each click, with
// whichever table the window has at that time.
bool PodsController::mouseDown(QMouseEvent*)
{
    gridWindowBecomesFirstResponder(m_view);
    if (auto* window = dynamic_cast<app::QLNVantrelWindowController*>(m_windowController.data()))
        if (QAbstractItemView* table = window->clipsMarkersTableView())
            if (m_view)
                QWidget::setTabOrder(m_view, table);
    return false;
}

void PodsController::titleBarMouseDownPerformed()
{
    gridWindowBecomesFirstResponder(m_view);
}

// Reads one pasteboard type into a list of dictionaries. Missing data or a missing type gives an
// empty list, and entries of another kind are dropped one by one, so a single bad entry doesn't
// spoil the rest. The quiet flag keeps the log free of repeats while a drag is merely hovering.
QList<QVariantMap> PodsController::pasteboardDictionaries(const QMimeData* data, const QString& type,
                                                          bool quiet) const
{
    QList<QVariantMap> items;
    if (!data || !data->hasFormat(type))
        return items;
    Error error;
    const QVariant list = PropertyList::fromXml(data->data(type), &error);
    // One item is a dictionary; several come as an array of them.
    const QVariantList entries =
        list.typeId() == QMetaType::QVariantList ? list.toList() : QVariantList{list};
    for (const QVariant& entry : entries) {
        if (entry.typeId() == QMetaType::QVariantMap)
            items << entry.toMap();
        else if (!quiet)
            log(QStringLiteral("Viewers: a dropped item of type %1 is no dictionary, skipped").arg(type), 3);
    }
    return items;
}

Qt::DropAction PodsController::podViewControllerDraggingEntered(PodViewController* pod,
                                                                QDragEnterEvent* event)
{
    return draggingEnteredWithData(pod, event ? event->mimeData() : nullptr);
}

// Previews where the dragged engines would land: as many pods light up as there are items,
// starting at the target and going on through nextPodAfterPod. Three items over a pod with one
// successor light two pods. The offer to move stands even when there are more items than pods.
Qt::DropAction PodsController::draggingEnteredWithData(PodViewController* target, const QMimeData* data)
{
    if (!data)
        return Qt::IgnoreAction;
    const qsizetype n = pasteboardDictionaries(data, kInputPasteboardType, true).size() +
                        pasteboardDictionaries(data, kOutputPasteboardType, true).size();
    if (n > 0) {
        PodViewController* pod = target;
        for (qsizetype i = 0; i < n && pod; ++i, pod = nextPodAfterPod(pod))
            pod->showGreenLights();
        return Qt::MoveAction;
    }
    return data->hasFormat(kPodSwappingPasteboardDataType) ? Qt::MoveAction : Qt::IgnoreAction;
}

bool PodsController::podViewControllerPerformDragOperation(PodViewController* pod, QDropEvent* event)
{
    return performDragOperationWithData(pod, event ? event->mimeData() : nullptr);
}

bool PodsController::performDragOperationWithData(PodViewController* target, const QMimeData* data)
{
    QLNVantrelSession* s = windowSession();
    if (!data || !s)
        return false;
    // This position is shared by the input and the output part below. Two inputs dropped on a pod
    // take it and the one after it, and an output in the same drop goes on from the third.
    PodViewController* current = target;
    if (data->hasFormat(kInputPasteboardType)) {
        for (const QVariantMap& item : pasteboardDictionaries(data, kInputPasteboardType)) {
            const QString id = item.value(QStringLiteral("InputUniqueID")).toString();
            QLNVantrelInputEngine* e = s->inputEngineWithDeviceUniqueID(id);
            if (!e) {
                log(QStringLiteral("Viewers: no input of ID \"%1\" to drop").arg(id), 3);
                continue;
            }
            // The engine has to be enabled before it is shown, and enabling may not succeed, hence
            // the second look at isEnabled. An engine that stays disabled uses up no pod, so the
            // next item gets the place. Once the pods run out, further engines are still enabled
            // but shown nowhere.
            s->enableInputEngine(e, true);
            if (e->isEnabled() && current) {
                current->setEngine(e, true);
                current = nextPodAfterPod(current);
            }
        }
        hideDropSelectionForAllPods();
    }
    if (data->hasFormat(kOutputPasteboardType)) {
        for (const QVariantMap& item : pasteboardDictionaries(data, kOutputPasteboardType)) {
            const QString id = item.value(QStringLiteral("uniqueID")).toString();
            QLNVantrelOutputEngine* e = s->outputEngineWithVideoOutputUniqueID(id);
            if (!e) {
                log(QStringLiteral("Viewers: no output of ID \"%1\" to drop").arg(id), 3);
                continue;
            }
            s->enableOutputEngine(e);
            if (e->isEnabled() && current) {
                current->setEngine(e, true);
                current = nextPodAfterPod(current);
            }
        }
        hideDropSelectionForAllPods();
    }
    if (data->hasFormat(kPodSwappingPasteboardDataType)) {
        const QByteArray bytes = data->data(kPodSwappingPasteboardDataType);
        if (bytes.isEmpty())
            return false;
        Error error;
        const QVariant list = PropertyList::fromXml(bytes, &error);
        // An invalid value means the text could not be parsed, and the parser's own message is
        // logged. Valid content of the wrong shape, or a drop without a target pod, is caught
        // separately below.
        if (!list.isValid()) {
            log(error.localizedDescription(), 3);
            return false;
        }
        if (list.typeId() != QMetaType::QVariantMap || !target) {
            log(QStringLiteral("Viewers: a dropped pod is no dictionary, skipped"), 3);
            return false;
        }
        bool ok = false;
        const quint64 from = list.toMap().value(QStringLiteral("PodIndex")).toULongLong(&ok);
        // The ok flag keeps a missing or non-numeric index from being read as 0, which would swap
        // the first pod. Observers are notified after the swap has succeeded, so they find the
        // pods in their new places.
        if (ok && swapPodAtIndexWithPodAtIndex(quint64(target->podIndex()), from)) {
            NotificationCenter::defaultCenter().post(QLNPodEngineSelectionDidChange);
            return true;
        }
        log(QStringLiteral("Viewers: no pod %1 to swap with")
                .arg(list.toMap().value(QStringLiteral("PodIndex")).toString()),
            3);
        return false;
    }
    return false;
}

void PodsController::hideDropSelectionForAllPods()
{
    for (PodViewController* pod : m_podViewControllers)
        pod->hideGreenLights();
}

// Returns true when the key is used up here and false when it is left to others. The order of the
// tests matters: digits come first, then Control, then the signs, the two tab characters and last
// the bare letters, so each later branch can rely on the earlier ones having returned.
bool PodsController::handleKeyDown(QKeyEvent* event)
{
    if (!event)
        return false;
    const QLNKeyEventAdapter key(*event);
    const QString k = key.charactersIgnoringModifiers().toLower();
    if (k.isEmpty())
        return false;
    const uint64_t flags = key.modifierFlags();
    const bool shift = flags & QLNKeyEventAdapter::Shift, control = flags & QLNKeyEventAdapter::Control,
               option = flags & QLNKeyEventAdapter::Option, command = flags & QLNKeyEventAdapter::Command;
    QLNVantrelSession* s = m_session.data();
    const int64_t n = QLNKeyboardUtility::numericKeyboardValueForKeyCode(key.keyCode());
    if (n >= 0) {
        // The number of pods limits every digit combination, including the plain digits that
        // choose an input. With four pods, 5 is passed on before any modifier is looked at.
        if (n == 0 || quint64(n) > m_podViewControllers.size())
            return false;
        // A plain digit feeds the input of that number to all selected output pods: 2 takes
        // inputs[1]. The key counts as handled even when there is no such input or no output pod
        // is selected. Control is not tested, so it makes no difference here.
        if (!shift && !option && !command) {
            const QList<QLNVantrelInputEngine*> inputs =
                s ? s->inputEngines() : QList<QLNVantrelInputEngine*>();
            if (n <= inputs.size())
                for (PodViewController* pod : selectedPods())
                    if (engines::QLNVantrelOutputEngine* o = gridOutputOf(pod))
                        o->setInputEngine(inputs[n - 1]);
            return true;
        }
        // Shift and a digit select one pod alone. All flags are cleared first because selectPod
        // leaves them untouched for a pod without an output; choosing such a pod therefore leaves
        // nothing selected.
        if (shift && !option && !command) {
            for (PodViewController* pod : m_podViewControllers)
                if (pod->isSelected())
                    pod->setIsSelected(false);
            selectPod(m_podViewControllers[size_t(n - 1)]);
            return true;
        }
        // Option-Command-1 hands the session's default playlist player to the selected outputs.
        // The other digits with these modifiers are used up without effect.
        if (option && command && !shift) {
            if (n == 1 && s)
                if (PlaylistPlaybackController* player = s->defaultPlaylistPlaybackController())
                    for (PodViewController* pod : selectedPods())
                        if (engines::QLNVantrelOutputEngine* o = gridOutputOf(pod))
                            o->setPlaylistPlaybackController(player);
            return true;
        }
        return false;
    }
    // Control-G opens the timecode entry. Every other Control combination ends here, so the letter
    // shortcuts at the bottom need not test for Control.
    if (control) {
        if (k == QLatin1String("g")) {
            m_navigation->beginEdition();
            return true;
        }
        return false;
    }
    if (k == QLatin1String("+") || k == QLatin1String("-")) {
        m_navigation->beginEdition();
        if (k == QLatin1String("+"))
            m_navigation->enterInAdditionMode();
        else
            m_navigation->enterInSubstractionMode();
        return true;
    }
    QWidget* window = m_view ? m_view->window() : nullptr;
    // True when no field inside the window has the focus. While one does, the tab characters fall
    // through to the end and are returned unhandled, so moving between fields keeps working.
    const bool windowIsFirstResponder = window && (!window->focusWidget() || window->focusWidget() == window);
    auto* controller = m_windowController.data();
    const QString chars = key.characters();
    const char16_t first = chars.isEmpty() ? 0 : chars.at(0).unicode();
    // Character 9 is the tab. It moves to the next area, with Shift or Option it is passed on, and
    // it counts as handled even without a window controller.
    if (first == 9 && windowIsFirstResponder) {
        if (shift || option)
            return false;
        if (controller)
            controller->nextArea();
        return true;
    }
    if (first == 25 && windowIsFirstResponder) {
        if (!shift || option)
            return false;
        if (controller)
            controller->previousArea();
        return true;
    }
    // The letters open an area only when pressed alone, which leaves Command, Option and Shift
    // combinations free for others.
    if (command || option || shift || !controller)
        return false;
    if (k == QLatin1String("s"))
        controller->showAndActiveInputsArea(this);
    else if (k == QLatin1String("b"))
        controller->showAndActiveClipsMarkersArea(this);
    else if (k == QLatin1String("p"))
        controller->showAndActivePlaylistsArea(this);
    else if (k == QLatin1String("u"))
        controller->showAndActiveOutputsArea(this);
    else
        return false;
    return true;
}

} // namespace app
