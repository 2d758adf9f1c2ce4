#pragma once
// A strip of level bars for up to 32 channels, in groups under dB marks. Its view is laid out
// again on every resize; a channel count rebuilds the groups.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/widgets/VuMeterColorLevelView.h"
#include "app/widgets/VuMetersMarksView.h"

class VuMetersViewControllerDelegate
{
public:
    virtual ~VuMetersViewControllerDelegate() = default;
    virtual void soloOnChannel(quint64 channel) = 0;
};

class VuMetersViewController : public QObject, public VuMeterColorLevelViewDelegate
{
    Q_OBJECT

public:
    explicit VuMetersViewController(QObject* parent = nullptr);
    ~VuMetersViewController() override;

    // The strip's view; it lives as long as the controller unless a parent takes it.
    QWidget* view() const { return m_view; }

    void setAlignement(int alignment) { m_alignment = alignment; }
    int alignment() const { return m_alignment; }
    void setNumberOfChannelsToDisplay(quint64 n);
    quint64 numberOfChannelsToDisplay() const { return m_channels; }
    quint64 numberOfViewMeterGroups() const { return m_groups; }
    quint64 numberOfVuMeterViewByMarksView() const { return m_barsPerGroup; }
    const QList<VuMeterColorLevelView*>& vuMeterColorLevelViews() const { return m_bars; }
    QList<VuMetersMarksView*> marksViews() const;

    void setDBValue(double dB, quint64 channelIndex);
    void setDoubleValue(double value, quint64 channelIndex);

    void layoutVuMeters();
    void setDelegate(VuMetersViewControllerDelegate* delegate) { m_delegate = delegate; }
    void vuMeterColorLevelViewDidReceivedMouseEvent(VuMeterColorLevelView* view, QMouseEvent* event) override;

    // The strip's width for b bars per group, with or without labels.
    static double stripWidth(quint64 barsPerGroup, bool labels);

private:
    QPointer<QWidget> m_view;
    QList<VuMeterColorLevelView*> m_bars;
    quint64 m_channels = 2;
    int m_alignment = 0;
    quint64 m_groups = 0;
    quint64 m_barsPerGroup = 0;
    VuMetersViewControllerDelegate* m_delegate = nullptr;
};
