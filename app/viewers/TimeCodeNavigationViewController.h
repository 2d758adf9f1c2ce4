#pragma once
// The timecode panel below the viewers: the play-head timecode (which the pods grid fills) and,
// while the operator types, an entry read as an absolute time to go to, a duration to jump
// forward ("+") or back ("-"), or the user timecode of the current picture. The grid, its
// delegate, carries the request out. Main thread.
#include <QLabel>
#include <QObject>
#include <QPointer>

#include "app/viewers/TimeCodeNavigationFormatter.h"
#include "app/viewers/TimecodeNavigationContentView.h"
#include "platform/devices/QLNTimeFormatter.h"
#include "platform/devices/QLNTimeValue.h"

class QKeyEvent;
class QMenu;

class TimecodeNavigationViewController_Protocol
{
public:
    virtual ~TimecodeNavigationViewController_Protocol() = default;
    // False: the delegate does not answer this.
    virtual bool gotoTimecode(const QString&) { return false; }
    virtual void movePlayheadByOffset(double seconds) = 0;
    virtual void setShouldUseUserTimecode(bool use) = 0;
    // False: the delegate does not answer this.
    virtual bool setUserTimecode(const QLNTimeValue&) { return false; }
};

class TimeCodeNavigationViewController : public QObject, public TimecodeNavigationContentView_Delegate
{
    Q_OBJECT

public:
    enum OperationType : int32_t { None = -1, GoTo = 0, JumpForward = 1, JumpBack = 2 };
    // Typed durations stay below a day.
    static constexpr double kMaximumEntrySeconds = 86399.99;

    explicit TimeCodeNavigationViewController(QObject* parent = nullptr);
    ~TimeCodeNavigationViewController() override;

    TimecodeNavigationContentView* view() const { return m_view; }
    QLabel* timecodeNavigationField() const { return m_timecodeNavigationField; }
    QLabel* playHeadTimecodeTextField() const { return m_playHeadTimecodeTextField; }
    QLabel* signImageView() const { return m_signImageView; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QMenu* modeMenu() const { return m_menu; }
    // The sign shown ("plus", "minus" or empty) and its alpha.
    QString signImageName() const { return m_signName; }
    double signImageAlpha() const { return m_signAlpha; }

    int32_t operationType() const { return m_operationType; }
    bool editingMode() const { return m_editingMode; }
    bool definingUserTimecode() const { return m_definingUserTimecode; }
    void setDefiningUserTimecode(bool defining) { m_definingUserTimecode = defining; }
    QString concatenatedNumericKeyDown() const { return m_digits; }
    // Not owned: the session's formatters (none once the session goes).
    void setTimecodeFormatterWithOffset(const QLNTimeFormatter* formatter) { m_withOffset = formatter; }
    void setTimecodeFormatterWithoutOffset(const QLNTimeFormatter* formatter) { m_withoutOffset = formatter; }
    const QLNTimeFormatter* timecodeFormatterWithOffset() const { return m_withOffset; }
    const QLNTimeFormatter* timecodeFormatterWithoutOffset() const { return m_withoutOffset; }
    TimecodeNavigationViewController_Protocol* delegate() const { return m_delegate; }
    void setDelegate(TimecodeNavigationViewController_Protocol* delegate) { m_delegate = delegate; }
    double gotoDoubleValue() const { return m_gotoDoubleValue; }
    void setGotoDoubleValue(double v) { m_gotoDoubleValue = v; }
    double doubleValueOffset() const { return m_doubleValueOffset; }
    void setDoubleValueOffset(double v) { m_doubleValueOffset = v; }

    void beginEdition();
    void stopEdition(QObject* sender) override;
    void switchMode();
    void nextEditionMode();
    void enterInAdditionMode();
    void enterInSubstractionMode();
    void keyDown(QKeyEvent* event);
    void absoluteTimecodeMenuItemAction();
    void userDefinedTimeMenuItemAction();
    void updateUserDefinedMenuItemAction();
    // The entry read as a duration in seconds (0 when unreadable).
    double timecodeNavigationFieldDoubleValue() const;

    // The system's beep, counted (tests read the count).
    static void beep();
    static int beepCount();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setSign(const QString& name, double alpha);
    void showEntryText(double seconds);
    QString formattedDuration(double seconds) const;

    QPointer<TimecodeNavigationContentView> m_view;
    QLabel* m_timecodeNavigationField = nullptr;
    QLabel* m_playHeadTimecodeTextField = nullptr;
    QLabel* m_signImageView = nullptr;
    QLabel* m_titleLabel = nullptr;
    QMenu* m_menu = nullptr;
    QString m_signName;
    double m_signAlpha = 0;
    int32_t m_operationType = None;
    bool m_editingMode = false;
    bool m_definingUserTimecode = false;
    QString m_digits;
    QString m_entryText;
    const QLNTimeFormatter* m_withOffset = nullptr;
    const QLNTimeFormatter* m_withoutOffset = nullptr;
    TimecodeNavigationViewController_Protocol* m_delegate = nullptr;
    double m_gotoDoubleValue = 0;
    double m_doubleValueOffset = 0;
    TimeCodeNavigationFormatter m_fieldFormatter;
};
