#pragma once
// The rows of the inputs and outputs lists: an engine row (check box, editable name, source or
// settings description, state and a warning button) and a member-device row. A cell follows its
// object while it shows it and lets go of it when given null (a removed row). Layout distances
// are in points, as the panes compute them. Main thread.
#include <QPointer>
#include <QWidget>

#include "platform/appkit/QLNBlackTableRowView.h"

#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/panes/QLNInputsPane.h"
#include "session/panes/QLNOutputsPane.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;
class QLNInputsPane;
class QLNOutputsPane;
class QLNVantrelInputEngine;
class QLNVantrelOutputEngine;
class QLNVideoDevice;
class QLNVideoInput;

// What an engine row and its controls share; each row sits on the dark row view.
class EngineTableCellView : public QLNBlackTableRowView
{
    Q_OBJECT

public:
    explicit EngineTableCellView(QWidget* parent = nullptr);

    QCheckBox* checkBox() const { return m_check; }
    QLineEdit* displayNameField() const { return m_name; }
    QLabel* sourceDescriptionField() const { return m_source; }
    QLabel* statusField() const { return m_status; }
    QToolButton* warningButton() const { return m_warning; }
    double line2LeadingConstraint() const { return m_line2Leading; }
    double sourceDescriptionLeadingConstraint() const { return m_sourceLeading; }
    // Recomputes the shown values from the object.
    virtual void refresh() = 0;

protected:
    void setLine2Leading(double points);
    void setSourceDescriptionLeading(double points);
    void warningButtonPushed();

    QCheckBox* m_check;
    QLineEdit* m_name;
    QLabel* m_source;
    QLabel* m_status;
    QToolButton* m_warning;
    QHBoxLayout* m_line1;
    QHBoxLayout* m_line2;

private:
    double m_line2Leading = -1;
    double m_sourceLeading = -1;
};

class InputEngineTableCellView : public EngineTableCellView
{
    Q_OBJECT

public:
    InputEngineTableCellView(QLNInputsPane* pane, QWidget* parent = nullptr);
    QLNVantrelInputEngine* objectValue() const { return m_engine; }
    void setObjectValue(QLNVantrelInputEngine* engine);

    bool inUse() const;
    bool canEnableDisableInput() const;
    bool displayNameEditable() const;
    QString displayName() const;
    bool showMissingTimecode() const;
    bool showRecordingStatus() const;
    void refresh() override;
    void updateSourceDescriptionLeadingConstraint();

private:
    QPointer<QLNInputsPane> m_pane;
    QPointer<QLNVantrelInputEngine> m_engine;
};

class OutputEngineTableCellView : public EngineTableCellView
{
    Q_OBJECT

public:
    OutputEngineTableCellView(QLNOutputsPane* pane, QWidget* parent = nullptr);
    QLNVantrelOutputEngine* objectValue() const { return m_engine; }
    void setObjectValue(QLNVantrelOutputEngine* engine);
    QLineEdit* outputDisplayNameField() const { return m_name; }

    bool inUse() const;
    bool displayNameEditable() const;
    QString displayName() const;
    QString settingsDescription() const;
    void refresh() override;
    void updateSourceDescriptionLeadingConstraint();

private:
    QPointer<QLNOutputsPane> m_pane;
    QPointer<QLNVantrelOutputEngine> m_engine;
};

// A member of a high-frame-rate group ("VideoInputCell", "VideoOutputCell").
class VideoDeviceTableCellView : public QLNBlackTableRowView
{
    Q_OBJECT

public:
    explicit VideoDeviceTableCellView(QWidget* parent = nullptr);
    QObject* objectValue() const { return m_device; }
    void setObjectValue(QObject* device);
    // Inputs only: running without embedded timecode.
    bool showMissingTimecode() const;
    QLabel* nameField() const { return m_name; }

private:
    QObject* m_device = nullptr; // held by the row's model
    QLabel* m_name;
    QLabel* m_missing;
};
