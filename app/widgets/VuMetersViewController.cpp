/*
 * Builds a strip of level bars for a channel count and hands each level to the bar at its index.
 * setNumberOfChannelsToDisplay recreates the widgets: marks views are children of the strip's view
 * and bars are children of their marks view. m_bars lists the bars group by group, so bar j of
 * group i is entry i × m_barsPerGroup + j. layoutVuMeters places them all, and StripView calls it
 * again when the height changes. Levels for an index past the last bar are dropped.
 */
#include "app/widgets/VuMetersViewController.h"

#include <QResizeEvent>

namespace
{
// Lays the strip out again whenever its size changes (the platform's viewWillLayout).
class StripView : public QWidget
{
public:
    explicit StripView(VuMetersViewController* controller) : m_controller(controller) {}
    // A view that a parent has taken outlives the controller; clearing the pointer keeps its later
    // resizes from reaching a destroyed object.
    void detach() { m_controller = nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // layoutVuMeters sets the view's width itself, so reacting to width changes would make the
        // layout re-enter itself.
        if (m_controller && event->size().height() != event->oldSize().height())
            m_controller->layoutVuMeters();
    }

private:
    VuMetersViewController* m_controller;
};
} // namespace

VuMetersViewController::VuMetersViewController(QObject* parent) : QObject(parent), m_view(new StripView(this))
{
}

VuMetersViewController::~VuMetersViewController()
{
    // The QPointer is null when a parent has already deleted the view.
    if (!m_view)
        return;
    static_cast<StripView*>(m_view.data())->detach();
    if (!m_view->parentWidget())
        delete m_view;
}

// Four bars need 16 for the bars, 3 for the gaps between them and 2 for the margins: 21, or 39
// with labels.
double VuMetersViewController::stripWidth(quint64 b, bool labels)
{
    return (labels ? 18 : 0) + 4.0 * double(b) + 2 + (double(b) - 1);
}

QList<VuMetersMarksView*> VuMetersViewController::marksViews() const
{
    QList<VuMetersMarksView*> out;
    if (!m_view)
        return out;
    for (QObject* child : m_view->children())
        if (auto* marks = qobject_cast<VuMetersMarksView*>(child))
            out << marks;
    return out;
}

void VuMetersViewController::setNumberOfChannelsToDisplay(quint64 n)
{
    m_channels = n;
    // The list is emptied before the widgets go, as deleting a marks view also deletes its bars.
    m_bars.clear();
    if (m_view) {
        for (QWidget* child : m_view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete child;
    }
    if (n == 0)
        return;
    // The bar count can exceed the channel count: one channel still gets two bars, and counts not
    // named here, such as 6 or 8, get two groups of four.
    if (n <= 2)
        m_groups = 1, m_barsPerGroup = 2;
    else if (n == 4)
        m_groups = 1, m_barsPerGroup = 4;
    else if (n == 16)
        m_groups = 4, m_barsPerGroup = 4;
    else if (n == 32)
        m_groups = 4, m_barsPerGroup = 8;
    else
        m_groups = 2, m_barsPerGroup = 4;
    for (quint64 g = 0; g < m_groups; ++g) {
        auto* marks = new VuMetersMarksView(m_view);
        if (m_alignment == 0 || m_alignment == 1)
            marks->setAlignement(m_alignment);
        for (quint64 b = 0; b < m_barsPerGroup; ++b) {
            auto* bar = new VuMeterColorLevelView(marks);
            m_bars << bar;
        }
        // Children added to a visible parent stay hidden until shown; this shows the bars inside
        // as well.
        marks->show();
    }
    layoutVuMeters();
}

void VuMetersViewController::layoutVuMeters()
{
    if (m_groups == 0 || !m_view)
        return;
    const double h = m_view->height();
    // Groups are 5 apart: a height of 425 with four groups gives (425 - 15) / 4 = 102.5 each, just
    // enough for labels.
    const double gh = (h - 5.0 * double(m_groups - 1)) / double(m_groups);
    const bool labels = gh >= 100;
    const double w = stripWidth(m_barsPerGroup, labels);
    const QList<VuMetersMarksView*> groups = marksViews();
    for (int i = 0; i < groups.size(); ++i) {
        VuMetersMarksView* marks = groups[i];
        // From the top down (Qt's y grows downwards).
        marks->setFrame(QRectF(0, i * (gh + 5), w, gh));
        marks->setShowDecibelLabels(labels);
        // Labels left of the bars take 18, so the bars start at 19 instead of 1.
        const double x0 = (m_alignment == 1 && labels) ? 19 : 1;
        const double barHeight = gh - (labels ? 8 : 0);
        for (quint64 j = 0; j < m_barsPerGroup; ++j) {
            const qsizetype k = qsizetype(i * m_barsPerGroup + j);
            if (k < m_bars.size())
                m_bars[k]->setFrame(QRectF(x0 + 5.0 * double(j), gh - barHeight, 4, barHeight));
        }
    }
    const double parentWidth = m_view->parentWidget() ? m_view->parentWidget()->width() : w;
    // Alignment 1 puts the strip against the parent's right edge; without a parent x comes out as
    // 0.
    const double x = m_alignment == 1 ? parentWidth - w : 0;
    m_view->setGeometry(QRectF(x, m_view->y(), w, m_view->height()).toRect());
}

void VuMetersViewController::setDBValue(double dB, quint64 index)
{
    if (index < quint64(m_bars.size()))
        m_bars[qsizetype(index)]->setDBValue(dB);
}

void VuMetersViewController::setDoubleValue(double value, quint64 index)
{
    if (index < quint64(m_bars.size()))
        m_bars[qsizetype(index)]->setDoubleValue(value);
}

// The view has to be one of m_bars, since its position there is the channel number passed on.
void VuMetersViewController::vuMeterColorLevelViewDidReceivedMouseEvent(VuMeterColorLevelView* view,
                                                                        QMouseEvent*)
{
    for (VuMeterColorLevelView* bar : m_bars)
        bar->setEnabled(bar == view);
    if (m_delegate)
        m_delegate->soloOnChannel(quint64(m_bars.indexOf(view)));
}
