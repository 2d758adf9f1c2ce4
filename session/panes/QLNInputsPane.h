#pragma once
// What the inputs pane does, without its widgets: the tree of input engines, the values its rows
// show, its context menu and actions, the area shortcuts and synchronised capture. The interface
// (InputsViewController) shows it and forwards the outline's events. Main thread.
#include <QRectF>

#include "session/panes/QLNPaneBase.h"

class QLNVantrelInputEngine;
class QLNVideoInput;

class QLNInputsPane : public QLNPaneBase
{
    Q_OBJECT

public:
    explicit QLNInputsPane(QObject* parent = nullptr);

    // --- row values (InputEngineTableCellView, VideoInputTableCellView) ---
    static bool inUse(const QLNVantrelInputEngine* engine);
    static bool canEnableDisableInput(const QLNVantrelInputEngine* engine);
    // The engine belongs to the session of the window the row is in.
    static bool displayNameEditable(const QLNVantrelInputEngine* engine,
                                    const QLNVantrelSession* windowSession)
    {
        return displayNameEditableOf(engine, windowSession);
    }
    static bool showMissingTimecode(const QLNVantrelInputEngine* engine);
    static bool showRecordingStatus(const QLNVantrelInputEngine* engine);
    static bool memberShowMissingTimecode(const QLNVideoInput* member);
    // Layout of an engine row, in points.
    static double line2Leading(const QLNVantrelInputEngine* engine) { return line2LeadingOf(engine); }
    static double sourceDescriptionLeading(const QLNVantrelInputEngine* engine)
    {
        return sourceDescriptionLeadingOf(engine);
    }
    // The disclosure triangle's frame for the proposed one (unchanged when empty).
    static QRectF frameOfOutlineCell(const QRectF& proposed);

    // --- events the outline forwards ---
    QLNPaneMenu menuForObjects(const QList<QObject*>& objects) const override;
    void performMenuItem(const QLNPaneMenuItem& item) override;

    // --- actions ---
    void inputCheckBoxAction(QLNVantrelInputEngine* engine, bool on);
    void inputDisplayNameFieldAction(QLNVantrelInputEngine* engine, const QString& text);
    void pauseRecordMenuItemAction(const QList<QObject*>& engines);
    void resumeRecordMenuItemAction(const QList<QObject*>& engines);
    // Groups the engines' inputs into one high-frame-rate input and asks for its row.
    void makeHFRInputMenuItemAction(const QList<QObject*>& engines);
    void removeInputsFromHFRInputMenuItemAction(const QList<QObject*>& members);
    void removeMultiDeviceInputEngines(const QList<QObject*>& engines);
    // Starts synchronised capture, then recording, on every enabled grouped engine.
    void startCaptureGroupButtonAction();
    // Test actions no menu offers: simulateReadingIssues to each engine, debugAction to each
    // engine or capture input.
    void simulateReadingIssueMenuItemAction(const QList<QObject*>& objects);
    void debugActionMenuItem(const QList<QObject*>& objects);
};
