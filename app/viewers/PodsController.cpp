/*
 * Turns a layout dictionary into pod rectangles and keeps the list of pods, their engines and the
 * area around them in step with it. applyPodsLayout is the hub: it asks PodsLayoutUtility for the
 * rectangles, sets the pod count from them and places the views, while adaptViewHierarchy first
 * decides whether the container lies in the pods area or in the scroll view. Pods taken out of the
 * grid wait in a second list and are used again before new ones are made. The code relies on a
 * pod's podIndex being its position in m_podViewControllers. The one-pod view borrows the same
 * path, with a saved list of engine ids to find the way back.
 */
#include "app/viewers/PodsController.h"

#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <algorithm>

#include "app/viewers/PodLayoutItem.h"
#include "app/viewers/PodsLayoutUtility.h"
#include "engines/shared/QLNInOutEngine.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNEngineArrayController.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

namespace
{

// The grid's spacings: horizontal, vertical, leading/trailing, top/bottom, top offset.
constexpr double kHorizontal = 4, kVertical = 2.5, kMargin = 15, kTopOffset = 0;

// Gives null both for a null object and for an object of another type, so callers test the result
// instead of the argument.
engines::QLNInOutEngine* inOut(QObject* engine)
{
    return dynamic_cast<engines::QLNInOutEngine*>(engine);
}

bool isEnabledEngine(QObject* engine)
{
    const engines::QLNInOutEngine* e = inOut(engine);
    return e && e->isEnabled();
}

} // namespace

// The origin of the frame is dropped and its size rounded to whole pixels, so the container stays
// at the top left of whichever parent holds it.
void PodViewsControllerView::setFrame(const QRectF& frame)
{
    setGeometry(QRect(QPoint(0, 0), frame.size().toSize()));
}

// A press the delegate does not take goes to QWidget, whose default handling ignores it and so
// lets it travel on to the parent widget.
void PodViewsControllerView::mousePressEvent(QMouseEvent* event)
{
    if (!(m_delegate && m_delegate->podViewsControllerViewMouseDown(event)))
        QWidget::mousePressEvent(event);
}

PodsController::PodsController(QObject* parent) : QObject(parent)
{
    // The grid's view holds the synchronisation and debug bars over the pods and their transport.
    m_view = new QWidget;
    m_view->setObjectName(QStringLiteral("podsControllerView"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_podsAndTimingView = new QWidget(m_view);
    m_podsAndTimingView->setObjectName(QStringLiteral("podsAndTimingView"));
    m_podsView = new QWidget(m_podsAndTimingView);
    m_podsView->setObjectName(QStringLiteral("podsView"));
    auto* layout = new QVBoxLayout(m_podsAndTimingView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_podsView, 1);
    // The container starts directly inside the pods area, which matches the initial size-to-fit
    // mode; adaptViewHierarchy moves it later.
    m_podsViewContainer = new PodViewsControllerView(m_podsView);
    m_podsViewContainer->setObjectName(QStringLiteral("podsViewContainer"));
    m_podsViewContainer->setDelegate(this);
    // Created without a parent and given one only while the fixed-size mode is on. The parent
    // therefore also tells adaptViewHierarchy and eventFilter whether the scroll view is in place.
    m_podsScrollView = new QScrollArea;
    // The scroll view must not resize its content, or the container would lose the fixed size that
    // adaptViewHierarchy and positionPodsWithPodSize give it.
    m_podsScrollView->setWidgetResizable(false);
    m_podsScrollView->setFrameShape(QFrame::NoFrame);
    m_podsScrollView->hide();
    m_podsView->installEventFilter(this);
    const QVariant vu = UserDefaults::standardUserDefaults().value(QStringLiteral("VuMeterVisibility"));
    m_vuMeterVisibility = vu.isValid() ? vu.toLongLong() : 0;
    buildTransport();
    updatePodSelectionMenu();
}

// Tears down from the outside in: signals first, then the running animation, then the pods, then
// the widgets. The session's signals are cut before anything is deleted, so none can reach a
// half-destroyed grid.
PodsController::~PodsController()
{
    for (const QMetaObject::Connection& c : std::as_const(m_sessionConnections))
        disconnect(c);
    m_observers.clear();
    if (m_swapAnimation)
        m_swapAnimation->stop();
    // Moves the displayed pods to the unused list, so that one loop deletes them all. The test for
    // an empty list also keeps size() - 1 from wrapping round.
    if (!m_podViewControllers.empty())
        removePodViewControllerAtIndexes(0, m_podViewControllers.size() - 1);
    // A pod owns its view: the pods go before the views that held theirs.
    for (PodViewController* pod : m_unusedPodViewControllers)
        delete pod;
    m_unusedPodViewControllers.clear();
    // In size-to-fit mode the scroll view has no parent, so deleting m_view would not reach it. In
    // fixed-size mode it takes the container along, and m_view then deletes what is left.
    delete m_podsScrollView.data();
    delete m_navigation;
    m_navigation = nullptr;
    delete m_jogShuttle;
    m_jogShuttle = nullptr;
    delete m_view.data();
    delete m_ownPodsSelectionMenu.data();
}

void PodsController::setVantrelWindowController(::QLNVantrelWindowController* controller)
{
    m_windowController = controller;
}

// Replaces the followed session. The old connections go first, so changes of the former session no
// longer reach the pods; with a null session the grid only stops following.
void PodsController::setSession(QLNVantrelSession* session)
{
    for (const QMetaObject::Connection& c : std::as_const(m_sessionConnections))
        disconnect(c);
    m_sessionConnections.clear();
    m_session = session;
    observeSession(session);
    if (!session)
        return;
    // Engines added or removed (the enabled sets are key paths of the session).
    m_sessionConnections << connect(
        session, &QLNVantrelSession::engineListsChanged, this, [this] { attachEnginesToPods(); },
        Qt::QueuedConnection);
    for (PodViewController* pod : m_podViewControllers)
        pod->updateEnginesPopupButtonForSession(session);
}

// Stops following before the pods are emptied, so that the session's list changes do not attach
// engines again meanwhile. m_session itself is kept.
void PodsController::releaseEngines()
{
    for (const QMetaObject::Connection& c : std::as_const(m_sessionConnections))
        disconnect(c);
    m_sessionConnections.clear();
    observeSession(nullptr);
    for (PodViewController* pod : m_podViewControllers)
        pod->setEngine(nullptr, false);
}

// Shrinks or grows the grid to n pods. When it shrinks, engines of the removed pods move to free
// pods that remain, in order. Going from 4 to 2 with pod 1 free and engines A and B in pods 2 and
// 3, A moves to pod 1 and B is left without a pod, as no free one remains.
void PodsController::setNumberOfPodViewToDisplay(quint64 n)
{
    const quint64 k = m_podViewControllers.size();
    if (n < k) {
        // On the way into the one-pod view engines are not moved up: the single pod gets its
        // engine from the caller, and the others come back from the saved id list.
        if (m_inPseudoFullScreen) {
            removePodViewControllerAtIndexes(n, k - 1);
        } else {
            // Collected before the removal, because removing a pod also takes its engine away.
            std::vector<QObject*> engines;
            for (quint64 i = n; i < k; ++i)
                if (QObject* e = m_podViewControllers[i]->engine())
                    engines.push_back(e);
            removePodViewControllerAtIndexes(n, k - 1);
            size_t next = 0;
            for (PodViewController* pod : m_podViewControllers) {
                if (next == engines.size())
                    break;
                if (!pod->engine())
                    pod->setEngine(engines[next++], true);
            }
        }
    } else {
        for (quint64 i = k; i < n; ++i) {
            PodViewController* pod = nullptr;
            if (!m_unusedPodViewControllers.empty()) {
                pod = m_unusedPodViewControllers.front();
                m_unusedPodViewControllers.erase(m_unusedPodViewControllers.begin());
            } else {
                pod = new PodViewController;
            }
            // Must come before the lookup below, since adding the pod is what gives it the
            // podIndex used to ask the session for its engine.
            addPodViewController(pod);
            if (m_session) {
                const QString u =
                    m_session->podsConfigurationEngineUniqueIDForPodIndex(int64_t(pod->podIndex()));
                QObject* e = u.isEmpty() ? nullptr : m_session->engineWithUniqueIDPrefixedByDirection(u);
                // An engine that is disabled or already shown in another pod is left alone. The
                // first test also guarantees that inOut(e) is not null in the second.
                if (isEnabledEngine(e) && !inOut(e)->pod())
                    pod->setEngine(e, false);
            }
        }
    }
    if (n != m_numberOfPodViewToDisplay) {
        m_numberOfPodViewToDisplay = n;
        if (!m_applyingLayout)
            adaptViewHierarchy();
        updatePodSelectionMenu();
        emit numberOfPodViewToDisplayChanged(n);
    }
    // Told even when the count is unchanged, because a new layout can alter the rows and columns
    // with the same number of pods.
    emit minimumPodsContainerSizeMayHaveChanged();
}

void PodsController::setNumberOfPodViewsToDisplay(quint64 tag)
{
    setNumberOfPodViewToDisplay(tag);
    // Stores the member, not the tag: the re-arrangement within the call applies a layout, whose
    // own number of pods may have replaced the requested one.
    UserDefaults::standardUserDefaults().setValue(QStringLiteral("numberOfPodsToDisplay"),
                                                  QVariant::fromValue(m_numberOfPodViewToDisplay));
}

// Appends a pod, new or reused, and brings it up to date with the grid's session and channel
// count. The index is read from size() before the push, so it equals the position the pod is about
// to take.
void PodsController::addPodViewController(PodViewController* pod)
{
    pod->view()->setParent(m_podsViewContainer);
    pod->setPodIndex(m_podViewControllers.size());
    m_podViewControllers.push_back(pod);
    pod->setDelegate(this);
    pod->updateEnginesPopupButtonForSession(m_session);
    pod->setNumberOfChannelsToDisplay(m_numberOfChannelsToDisplay);
    // Changing a widget's parent hides it, so the view has to be shown again.
    pod->view()->show();
}

// Takes out the pods from first to last, both included, and keeps them for reuse; a range that is
// reversed or runs past the end does nothing. Pods behind the range are not renumbered. The calls
// in this class remove through the last pod, which keeps indexes and positions equal.
void PodsController::removePodViewControllerAtIndexes(quint64 first, quint64 last)
{
    if (first > last || last >= m_podViewControllers.size())
        return;
    for (quint64 i = first; i <= last; ++i) {
        PodViewController* pod = m_podViewControllers[i];
        pod->setDelegate(nullptr);
        pod->setEngine(nullptr, false);
        pod->view()->hide();
        // Without a parent the view is no longer deleted along with the container, so the waiting
        // pod keeps a valid view.
        pod->view()->setParent(nullptr);
        m_unusedPodViewControllers.push_back(pod);
    }
    m_podViewControllers.erase(m_podViewControllers.begin() + qsizetype(first),
                               m_podViewControllers.begin() + qsizetype(last) + 1);
}

// Gives the session's enabled engines that have no pod a place, in two passes. Engines whose
// remembered pod is free take it first, and only then do the others fill the gaps; in a single
// pass an engine without a place could occupy one that a later engine remembers.
void PodsController::attachEnginesToPods()
{
    if (!m_session)
        return;
    const quint64 k = m_podViewControllers.size();
    m_inputEnginesEnabled = !m_session->enabledInputEngines().isEmpty();
    std::vector<QObject*> waiting;
    for (QObject* engine : m_session->allEngines()) {
        engines::QLNInOutEngine* e = inOut(engine);
        if (!e || !e->isEnabled() || e->pod())
            continue;
        const int64_t i = m_session->podsConfigurationPodIndexForEngineWithUniqueID(
            e->inputOrOutputUniqueIDPrefixedByDirection());
        // The cast makes a negative index fail the range test as well: -1 becomes
        // 18446744073709551615, which is not below k.
        if (quint64(i) < k && !m_podViewControllers[size_t(i)]->engine())
            m_podViewControllers[size_t(i)]->setEngine(engine, true);
        // Still without a pod here means that the remembered place was out of range or occupied.
        if (!e->pod())
            waiting.push_back(engine);
    }
    // The free pod is looked up anew for each engine, since the previous assignment may have
    // filled it. Engines beyond the number of free pods stay without one.
    for (QObject* engine : waiting)
        if (PodViewController* pod = firstAvailablePod())
            pod->setEngine(engine, true);
    for (PodViewController* pod : m_podViewControllers) {
        pod->updateEnginesPopupButtonForSession(m_session);
        pod->updateInputsPopupButtonForSession(m_session);
    }
}

PodViewController* PodsController::firstAvailablePod() const
{
    for (PodViewController* pod : m_podViewControllers)
        if (!pod->engine())
            return pod;
    return nullptr;
}

// Looks up the neighbour by podIndex and so depends on index and position agreeing. Null for the
// last pod; the search does not wrap round.
PodViewController* PodsController::nextPodAfterPod(PodViewController* pod) const
{
    if (!pod)
        return nullptr;
    const quint64 i = quint64(pod->podIndex()) + 1;
    return i < m_podViewControllers.size() ? m_podViewControllers[i] : nullptr;
}

// Searches only behind the given pod, so free pods before it are not found; firstAvailablePod
// covers the whole grid.
PodViewController* PodsController::nextFreePodAfterPod(PodViewController* pod) const
{
    if (!pod)
        return nullptr;
    for (quint64 i = quint64(pod->podIndex()) + 1; i < m_podViewControllers.size(); ++i)
        if (!m_podViewControllers[i]->engine())
            return m_podViewControllers[i];
    return nullptr;
}

QObject* PodsController::inputEngineForPodIndex(quint64 i) const
{
    if (i >= m_podViewControllers.size())
        return nullptr;
    PodViewController* pod = m_podViewControllers[i];
    return pod->isInputEngine() ? pod->engine() : nullptr;
}

// Gives one entry per pod, with an empty string for a pod without an engine, so that the position
// in the list is the pod's index. setPodsEnginesUniqueIDsPrefixedByDirection reads the list back
// by that rule.
QStringList PodsController::podsEnginesUniqueIDsPrefixedByDirection() const
{
    QStringList ids;
    for (PodViewController* pod : m_podViewControllers) {
        const engines::QLNInOutEngine* e = inOut(pod->engine());
        ids << (e ? e->inputOrOutputUniqueIDPrefixedByDirection() : QString());
    }
    return ids;
}

// Restores engines by position and stops at the shorter of ids and pods. A pod whose id leads to
// no enabled engine keeps what it shows.
void PodsController::setPodsEnginesUniqueIDsPrefixedByDirection(const QStringList& ids)
{
    // With a window controller its session alone counts: if that one is null, nothing is restored,
    // even when the grid has a session of its own.
    QLNVantrelSession* s = m_windowController ? m_windowController->session() : m_session.data();
    if (!s)
        return;
    for (qsizetype i = 0; i < ids.size() && quint64(i) < m_podViewControllers.size(); ++i) {
        QObject* e = s->engineWithUniqueIDPrefixedByDirection(ids[i]);
        if (isEnabledEngine(e))
            m_podViewControllers[size_t(i)]->setEngine(e, false);
    }
}

// Keyed by the id without the direction. If two pods show engines with the same id, the later
// pod's position replaces the earlier one.
QVariantMap PodsController::sourcesPositionsForCurrentLayout() const
{
    QVariantMap positions;
    for (PodViewController* pod : m_podViewControllers)
        if (const engines::QLNInOutEngine* e = inOut(pod->engine()))
            positions.insert(e->inputOrOutputUniqueID(), pod->podIndex());
    return positions;
}

// Pairs the i-th rectangle with the i-th pod and hides pods that have no rectangle. With show
// false, the visibility of the placed pods is left as it is.
void PodsController::placePods(const QVariantList& infos, bool show)
{
    for (size_t i = 0; i < m_podViewControllers.size(); ++i) {
        QWidget* v = m_podViewControllers[i]->view();
        if (qsizetype(i) < infos.size()) {
            v->setGeometry(infos[qsizetype(i)].toMap().value(podRectKey).toRectF().toRect());
            if (show)
                v->show();
        } else {
            v->hide();
        }
    }
}

// Computes the rectangles from the container's present geometry, so the container must have its
// final size before this is called. An empty dictionary leaves the grid and the remembered layout
// unchanged.
void PodsController::applyPodsLayout(const QVariantMap& d)
{
    if (d.isEmpty())
        return;
    m_currentPodLayoutDictionary = d;
    quint64 rows = 0, columns = 0, minSlot = 0;
    const QVariantList infos = PodsLayoutUtility::podInfosWithDictionary(
        d, PodViewController::minPodSize(), QRectF(m_podsViewContainer->geometry()), kHorizontal, kVertical,
        kMargin, kMargin, kTopOffset, rows, columns, minSlot, nullptr);
    // The slot counts are stored before the pod count is set, because that call emits the minimum
    // size signal and listeners compute the minimum from these counts.
    const PodsLayoutUtility::SlotCounts counts = PodsLayoutUtility::slotCounts(rows, columns, minSlot);
    m_numberOfSlotRows = counts.rows;
    m_numberOfSlotColumns = counts.columns;
    // The count's own re-arrangement would come back here.
    m_applyingLayout = true;
    // The grid keeps at least one pod. A layout that yields no rectangles gives max(1, 0) = 1 pod,
    // which placePods then hides for lack of a rectangle.
    setNumberOfPodViewToDisplay(std::max<quint64>(1, quint64(infos.size())));
    m_applyingLayout = false;
    placePods(infos, true);
}

// The chooser's selection comes first: during the one-pod view m_currentPodLayoutDictionary holds
// the one-pod layout, not the one to return to.
QVariantMap PodsController::selectedLayoutDictionary() const
{
    if (m_chooser && m_chooser->selectedPodsLayout())
        return m_chooser->selectedPodsLayout()->dictionaryRepresentation();
    return m_currentPodLayoutDictionary;
}

void PodsController::selectedPodsLayoutDidChange()
{
    // Leaves the one-pod view first, so that the saved engines are back in their pods before the
    // new layout is applied. The engine argument is not used on the way out.
    if (m_inPseudoFullScreen)
        enterExitPseudoFullScreenForPodWithEngine(nullptr);
    const QVariantMap d = selectedLayoutDictionary();
    if (m_sizeToFit)
        applyPodsLayout(d);
    else
        adaptViewHierarchy();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(QStringLiteral("QLNPodsLayoutKey"), d);
    defaults.synchronize();
}

quint64 PodsController::maxPodSlotsNumber() const
{
    return maxPodSlotsNumberWithFrame(QRectF(m_podsViewContainer->geometry()));
}

// The flag is set before the other calls because both adaptViewHierarchy and stopResizing act on
// it. When the mode is switched off, stopResizing also records the container's size for the
// selected layout.
void PodsController::sizeToFitButtonPushed(bool on)
{
    m_sizeToFit = on;
    startResizing();
    adaptViewHierarchy();
    stopResizing();
    // The mode decides the minimum: the fixed-size mode scrolls whatever the layout.
    emit minimumPodsContainerSizeMayHaveChanged();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(QStringLiteral("PodsShouldSizeToFit"), m_sizeToFit);
    defaults.synchronize();
}

// Puts the container where the current mode needs it and lays out the pods there. It can be called
// repeatedly: the parents of the container and the scroll view show whether a move is still due.
void PodsController::adaptViewHierarchy()
{
    if (m_sizeToFit) {
        if (m_podsViewContainer->parentWidget() != m_podsView) {
            // The scroll view has to give up the container before it gets its new parent, or it
            // would go on treating it as its content.
            m_podsScrollView->takeWidget();
            m_podsViewContainer->setParent(m_podsView);
            m_podsViewContainer->show();
        }
        // The size must be set before fitting, since the rectangles are computed from the
        // container's geometry.
        m_podsViewContainer->setFrame(QRectF(m_podsView->rect()));
        if (m_podsScrollView->parentWidget() == m_podsView) {
            m_podsScrollView->hide();
            m_podsScrollView->setParent(nullptr);
        }
        fitPodsViewInContainer();
        for (PodViewController* pod : m_podViewControllers)
            pod->view()->setShowResizableCursor(false);
        return;
    }
    if (m_podsScrollView->parentWidget() != m_podsView) {
        m_podsScrollView->setParent(m_podsView);
        m_podsScrollView->setGeometry(m_podsView->rect());
        m_podsScrollView->show();
        m_podsScrollView->setWidget(m_podsViewContainer);
    }
    // The layout is applied twice on purpose. This first pass updates the slot rows and columns
    // that podsLayoutMinimumSize needs; the pass after setFrame places the pods in the container's
    // final size.
    applyPodsLayout(selectedLayoutDictionary());
    QSizeF size = podsLayoutMinimumSize();
    const QVariantMap stored =
        UserDefaults::standardUserDefaults().value(QStringLiteral("ConfigurationPodSize")).toMap();
    const QString id = m_chooser && m_chooser->selectedPodsLayout()
                           ? m_chooser->selectedPodsLayout()->uniqueID()
                           : QString();
    // Sizes are kept per layout id. Without an entry for this layout the minimum size computed
    // above stands.
    const QVariant entry = stored.value(id);
    if (entry.typeId() == QMetaType::QVariantMap)
        size = QSizeF(double(entry.toMap().value(QStringLiteral("width")).toULongLong()),
                      double(entry.toMap().value(QStringLiteral("height")).toULongLong()));
    m_podsViewContainer->setFrame(QRectF(QPointF(0, 0), size));
    applyPodsLayout(selectedLayoutDictionary());
    // Only the first pod carries the resize handle: its size sets every pod's.
    for (PodViewController* pod : m_podViewControllers)
        pod->view()->setShowResizableCursor(pod->podIndex() == 0);
}

// Prefers the layout last applied over the chooser's selection, so that a resize during the
// one-pod view keeps the single pod instead of bringing the whole grid back.
void PodsController::fitPodsViewInContainer()
{
    if (!m_sizeToFit || m_numberOfSlotRows == 0 || m_numberOfSlotColumns == 0)
        return;
    applyPodsLayout(m_currentPodLayoutDictionary.isEmpty() ? selectedLayoutDictionary()
                                                           : m_currentPodLayoutDictionary);
}

void PodsController::setDesiredPodsSize(QSizeF size)
{
    if (!m_sizeToFit)
        positionPodsWithPodSize(size);
}

// Resizes the container around a wanted pod size and then places the pods in it. The rectangles
// are computed twice: once to learn the first pod's slot size, and again after the container has
// its new frame. The number of pods and the remembered layout stay untouched.
void PodsController::positionPodsWithPodSize(QSizeF size)
{
    if (m_numberOfSlotRows == 0 || m_numberOfSlotColumns == 0)
        return;
    const QVariantMap d = selectedLayoutDictionary();
    quint64 rows = 0, columns = 0, minSlot = 0;
    QVariantList infos = PodsLayoutUtility::podInfosWithDictionary(d, QRectF(m_podsViewContainer->geometry()),
                                                                   kHorizontal, kVertical, kMargin, kMargin,
                                                                   kTopOffset, rows, columns, minSlot);
    if (infos.isEmpty())
        return;
    // The first pod is the one with the resize handle, so its slot size is used to turn the wanted
    // pod size into the size of a slot.
    const quint64 s = infos.first().toMap().value(podSlotSizeKey).toULongLong();
    const QSizeF fitted = sizeThatFitsPodsSize(PodsLayoutUtility::fixedSlotSize(size, s));
    m_podsViewContainer->setFrame(QRectF(QPointF(0, 0), fitted));
    infos = PodsLayoutUtility::podInfosWithDictionary(d, QRectF(m_podsViewContainer->geometry()), kHorizontal,
                                                      kVertical, kMargin, kMargin, kTopOffset, rows, columns,
                                                      minSlot);
    placePods(infos, false);
}

QSizeF PodsController::sizeThatFitsPodsSize(QSizeF size) const
{
    return PodsLayoutUtility::sizeThatFitsPodsSize(size, m_numberOfSlotColumns, m_numberOfSlotRows);
}

QSizeF PodsController::podsLayoutMinimumSize() const
{
    return PodsLayoutUtility::podsLayoutMinimumSize(m_numberOfSlotColumns, m_numberOfSlotRows);
}

// Although const, this changes which views are visible, so each call brings them in line with the
// current width. At a width of 950 the jump buttons are hidden (950 < 1000) and the volume stays
// (950 is not below 900); at exactly 1000 both show.
QSizeF PodsController::minimumPodsContainerSize() const
{
    const int width = m_view ? m_view->width() : 0;
    if (m_jogShuttle)
        m_jogShuttle->hideJumpViewContainer(width < 1000);
    if (m_volumeRemainingSpaceViewContainer)
        m_volumeRemainingSpaceViewContainer->setHidden(width < 900);
    return PodsLayoutUtility::minimumPodsContainerSize(m_sizeToFit, m_numberOfSlotColumns,
                                                       m_numberOfSlotRows);
}

void PodsController::stopResizing()
{
    if (m_chooser)
        m_chooser->reloadNumberOfPodPopUpButton();
    // The fixed size is kept per layout, so the mode comes back at the size the operator left.
    // The one-pod view's container belongs to no layout.
    const std::shared_ptr<PodLayoutItem> selected = m_chooser ? m_chooser->selectedPodsLayout() : nullptr;
    if (m_sizeToFit || m_inPseudoFullScreen || !selected || selected->uniqueID().isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantMap stored = defaults.value(QStringLiteral("ConfigurationPodSize")).toMap();
    const QSize size = m_podsViewContainer->size();
    const QVariantMap entry{{QStringLiteral("width"), QVariant::fromValue(quint64(size.width()))},
                            {QStringLiteral("height"), QVariant::fromValue(quint64(size.height()))}};
    // An unchanged size is not written again; this method also runs after swaps and mode changes
    // that leave the container as it was.
    if (stored.value(selected->uniqueID()) == QVariant(entry))
        return;
    stored.insert(selected->uniqueID(), entry);
    defaults.setValue(QStringLiteral("ConfigurationPodSize"), stored);
    defaults.synchronize();
}

// Exchanges two pods in the list at once and lets their views glide to each other's place. For 0
// and 2, the pod from position 2 gets index 0 and its view moves to the rectangle pod 0 had. The
// session learns of the new places only when the animation ends.
bool PodsController::swapPodAtIndexWithPodAtIndex(quint64 i, quint64 j)
{
    const quint64 k = m_podViewControllers.size();
    if (i >= k || j >= k)
        return false;
    PodViewController* pi = m_podViewControllers[i];
    PodViewController* pj = m_podViewControllers[j];
    const QRect fi = pi->view()->geometry();
    const QRect fj = pj->view()->geometry();
    const quint64 ii = quint64(pi->podIndex()), ij = quint64(pj->podIndex());
    pi->hideDropSelection();
    pj->hideDropSelection();
    m_isSwappingPods = true;
    startResizing();
    pj->setPodIndex(ii);
    pi->setPodIndex(ij);
    // Indexes and list positions are exchanged together, as the lookups by podIndex depend on
    // their being equal.
    std::swap(m_podViewControllers[i], m_podViewControllers[j]);

    auto* group = new QParallelAnimationGroup(this);
    const auto move = [group](QWidget* v, const QRect& to) {
        auto* a = new QPropertyAnimation(v, "geometry", group);
        a->setDuration(300);
        a->setEasingCurve(QEasingCurve::InQuad);
        a->setStartValue(v->geometry());
        a->setEndValue(to);
        group->addAnimation(a);
    };
    move(pj->view(), fi);
    move(pi->view(), fj);
    // Weak pointers, because a pod may be deleted while the animation runs; the end handler skips
    // those that are gone.
    QPointer<PodViewController> pjp(pj), pip(pi);
    connect(group, &QAbstractAnimation::finished, this, [this, pjp, pip] {
        stopResizing();
        // Cleared before swapFinished is emitted, so listeners already see the swap as over.
        m_isSwappingPods = false;
        if (QLNVantrelSession* s = m_session.data())
            for (PodViewController* pod : {pjp.data(), pip.data()})
                if (pod) {
                    const engines::QLNInOutEngine* e = inOut(pod->engine());
                    // A pod without an engine records an empty id for its place, which replaces
                    // the entry of the engine that was there before.
                    s->setPodsConfigurationEngineUniqueID(e ? e->inputOrOutputUniqueIDPrefixedByDirection()
                                                            : QString(),
                                                          int64_t(pod->podIndex()));
                }
        emit swapFinished();
    });
    m_swapAnimation = group;
    // The group deletes itself once stopped, and the QPointer in m_swapAnimation then becomes
    // null.
    group->start(QAbstractAnimation::DeleteWhenStopped);
    return true;
}

// Switches between the grid and a single pod. With engines A, B, C and D in four pods and C
// requested, the ids of all four are saved, the grid shrinks to one pod and that pod gets C; on
// the way back the four pods return first and the saved ids are then assigned by position.
void PodsController::enterExitPseudoFullScreenForPodWithEngine(QObject* engine)
{
    if (!m_inPseudoFullScreen) {
        // Saved before the layout is applied, because the pods removed by it lose their engines.
        m_sourcesPositionsBeforeEnteringFullScreen = podsEnginesUniqueIDsPrefixedByDirection();
        // Set before the layout is applied: the flag keeps setNumberOfPodViewToDisplay from moving
        // the removed pods' engines into the remaining pod.
        m_inPseudoFullScreen = true;
        applyPodsLayout(PodLayoutItem::soloPodLayout()->dictionaryRepresentation());
        if (!m_podViewControllers.empty()) {
            m_podViewControllers.front()->setEngine(engine, false);
            m_podViewControllers.front()->setPseudoFullScreenButtonShowsExit(true);
        }
    } else {
        // Still in the mode while the layout comes back: pods keep the session's arrangement.
        applyPodsLayout(selectedLayoutDictionary());
        // Has to follow the layout, since ids beyond the number of existing pods are ignored.
        setPodsEnginesUniqueIDsPrefixedByDirection(m_sourcesPositionsBeforeEnteringFullScreen);
        m_sourcesPositionsBeforeEnteringFullScreen.clear();
        m_inPseudoFullScreen = false;
        if (!m_podViewControllers.empty())
            m_podViewControllers.front()->setPseudoFullScreenButtonShowsExit(false);
    }
    stopResizing();
}

void PodsController::setVuMeterVisibility(qint64 v)
{
    // The pods read this value through their delegate, so it is set before they are told of the
    // change.
    m_vuMeterVisibility = v;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(QStringLiteral("VuMeterVisibility"), QVariant::fromValue(v));
    defaults.synchronize();
    for (PodViewController* pod : m_podViewControllers)
        pod->overlayVisibilityChanged();
    emit vuMeterVisibilityChanged();
}

void PodsController::setHeaderAndFooterOverlayVisibility(qint64 v)
{
    if (v == 0) {
        // Header and footer never stay hidden.
        QPointer<PodsController> self(this);
        // A request for 0 leaves the member and the stored setting as they are. The value 1
        // follows on a later turn of the event loop and takes the normal path through storage,
        // pods and signal.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->setHeaderAndFooterOverlayVisibility(1);
            },
            Qt::QueuedConnection);
        return;
    }
    m_headerAndFooterOverlayVisibility = v;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setValue(QStringLiteral("DetailControlsVisibility"), QVariant::fromValue(v));
    defaults.synchronize();
    for (PodViewController* pod : m_podViewControllers)
        pod->overlayVisibilityChanged();
    emit headerAndFooterOverlayVisibilityChanged();
}

// Reacts to resizes of the watched views without consuming them: the event goes on to the base
// class, so the views still handle it themselves.
bool PodsController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Resize) {
        updateSubviewsFrameAndVisibility();
        emit minimumPodsContainerSizeMayHaveChanged();
    }
    if (watched == m_podsView && event->type() == QEvent::Resize) {
        if (m_sizeToFit) {
            // By the time the resize event arrives the pods area already has its new rectangle, so
            // the container can take it over directly.
            m_podsViewContainer->setFrame(QRectF(m_podsView->rect()));
            fitPodsViewInContainer();
        } else if (m_podsScrollView->parentWidget() == m_podsView) {
            // In fixed-size mode only the visible window of the scroll view follows the area; the
            // container and its pods keep their size.
            m_podsScrollView->setGeometry(m_podsView->rect());
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app
