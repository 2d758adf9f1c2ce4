/*
 * Shows the play-head timecode and swaps it for an entry field while a time is typed. Key presses
 * on the view reach keyDown through the event filter; digits gather in m_digits, and the formatter
 * without offset reads them as seconds and writes them back as the entry's text. m_operationType
 * records whether the entry is a target or a jump. stopEdition is the single way out: it combines
 * the entry with the play-head text, resets the panel and passes the result to the delegate.
 */
#include "app/viewers/TimeCodeNavigationViewController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>

#include "app/widgets/QLNKeyEventAdapter.h"
#include "app/windows/QLNVantrelWindow.h"
#include "core/log/QLNLogController.h"

namespace
{

std::atomic<int> g_beeps{0};

const QString kGoToTime = QStringLiteral("Go to Time");
const QString kSetUserTimecode = QStringLiteral("Set User Timecode");
const QString kCurrentTime = QStringLiteral("Current Time");

// The window takes the keyboard back (a text field being edited ends its editing).
void navigationWindowBecomesFirstResponder(QWidget* view, QWidget* responder)
{
    if (!view)
        return;
    // A QLNVantrelWindow manages its own responder. In any other window only the null case acts,
    // by giving the window itself the focus.
    if (auto* window = qobject_cast<QLNVantrelWindow*>(view->window()))
        window->makeFirstResponder(responder);
    else if (!responder)
        view->window()->setFocus(Qt::OtherFocusReason);
}

} // namespace

TimeCodeNavigationViewController::TimeCodeNavigationViewController(QObject* parent) : QObject(parent)
{
    m_view = new TimecodeNavigationContentView;
    m_view->setObjectName(QStringLiteral("timecodeNavigationView"));
    m_view->setDelegate(this);
    // The filter is what routes the view's key presses into keyDown.
    m_view->installEventFilter(this);
    auto* column = new QVBoxLayout(m_view);
    column->setContentsMargins(8, 2, 8, 2);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    m_titleLabel = new QLabel(kCurrentTime, m_view);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setStyleSheet(QStringLiteral("color: #a0a0a0; font-size: 10px;"));
    top->addWidget(m_titleLabel);
    top->addStretch(1);
    auto* modeButton = new QToolButton(m_view);
    modeButton->setObjectName(QStringLiteral("timecodeModeButton"));
    // Clicking the button must not take the keyboard focus away from the view during an entry.
    modeButton->setFocusPolicy(Qt::NoFocus);
    modeButton->setAutoRaise(true);
    modeButton->setText(QStringLiteral("\u25BE"));
    modeButton->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(modeButton);
    m_menu->setObjectName(QStringLiteral("timecodeModeMenu"));
    connect(m_menu->addAction(QStringLiteral("Absolute Timecode")), &QAction::triggered, this,
            [this] { absoluteTimecodeMenuItemAction(); });
    connect(m_menu->addAction(QStringLiteral("User Defined Timecode")), &QAction::triggered, this,
            [this] { userDefinedTimeMenuItemAction(); });
    connect(m_menu->addAction(QStringLiteral("Set User Timecode\u2026")), &QAction::triggered, this,
            [this] { updateUserDefinedMenuItemAction(); });
    modeButton->setMenu(m_menu);
    top->addWidget(modeButton);
    column->addLayout(top);
    auto* row = new QHBoxLayout;
    m_signImageView = new QLabel(m_view);
    m_signImageView->setObjectName(QStringLiteral("signImageView"));
    m_signImageView->setFixedWidth(16);
    row->addWidget(m_signImageView);
    const QString big = QStringLiteral("color: #f0f0f0; font: bold 20px monospace;");
    m_playHeadTimecodeTextField = new QLabel(QStringLiteral("--:--:--:--"), m_view);
    m_playHeadTimecodeTextField->setObjectName(QStringLiteral("playHeadTimecodeTextField"));
    m_playHeadTimecodeTextField->setStyleSheet(big);
    row->addWidget(m_playHeadTimecodeTextField);
    m_timecodeNavigationField = new QLabel(m_view);
    m_timecodeNavigationField->setObjectName(QStringLiteral("timecodeNavigationField"));
    // The entry arrives as HTML spans from the field formatter, so the label has to render rich
    // text.
    m_timecodeNavigationField->setTextFormat(Qt::RichText);
    m_timecodeNavigationField->setStyleSheet(big);
    m_timecodeNavigationField->hide();
    row->addWidget(m_timecodeNavigationField);
    row->addStretch(1);
    column->addLayout(row);
    // viewDidLoad
    m_editingMode = false;
    m_digits.clear();
    m_operationType = None;
    setSign(QString(), 0);
}

TimeCodeNavigationViewController::~TimeCodeNavigationViewController()
{
    // The view is a guarded pointer because a parent widget may already have deleted it. Its
    // delegate is cleared first, so the view no longer points at this object while it is torn
    // down.
    if (m_view) {
        m_view->setDelegate(nullptr);
        delete m_view.data();
    }
}

void TimeCodeNavigationViewController::beep()
{
    ++g_beeps;
    QApplication::beep();
}

int TimeCodeNavigationViewController::beepCount()
{
    return g_beeps.load();
}

// An empty name clears the sign and forces its alpha to 0. Any other name than "plus" draws the
// minus.
void TimeCodeNavigationViewController::setSign(const QString& name, double alpha)
{
    m_signName = name;
    m_signAlpha = name.isEmpty() ? 0 : alpha;
    if (name.isEmpty()) {
        m_signImageView->clear();
        return;
    }
    m_signImageView->setText(name == QLatin1String("plus") ? QStringLiteral("+") : QStringLiteral("\u2212"));
    m_signImageView->setStyleSheet(
        QStringLiteral("color: rgba(255,255,255,%1); font: bold 18px;").arg(m_signAlpha, 0, 'f', 2));
}

QString TimeCodeNavigationViewController::formattedDuration(double seconds) const
{
    return m_withoutOffset ? m_withoutOffset->stringForObjectValue(QVariant(seconds)) : QString();
}

void TimeCodeNavigationViewController::showEntryText(double seconds)
{
    // The plain text is kept apart from the label's HTML, because
    // timecodeNavigationFieldDoubleValue reads the entry back from it. Without a formatter it is
    // empty.
    m_entryText = formattedDuration(seconds);
    const QColor foreground = m_timecodeNavigationField->palette().color(QPalette::WindowText);
    m_timecodeNavigationField->setText(
        m_fieldFormatter.attributedStringForObjectValue(QVariant(m_entryText), foreground).html());
}

// Opens an entry at zero with no operation chosen. The faint plus says that no jump has been asked
// for yet; enterInAdditionMode draws the same sign at full strength. The play-head label is only
// hidden, as stopEdition still reads its text.
void TimeCodeNavigationViewController::beginEdition()
{
    m_titleLabel->setText(m_definingUserTimecode ? kSetUserTimecode : kGoToTime);
    setSign(QStringLiteral("plus"), 0.08);
    m_operationType = None;
    m_playHeadTimecodeTextField->hide();
    m_timecodeNavigationField->show();
    showEntryText(0);
    m_view->becomeFirstResponder();
    navigationWindowBecomesFirstResponder(m_view, m_view);
    m_editingMode = true;
}

// Only the sign and the operation change. Digits typed before stay, so 1, 0 and then "+" is a jump
// forward by that entry.
void TimeCodeNavigationViewController::enterInAdditionMode()
{
    setSign(QStringLiteral("plus"), 1);
    m_operationType = JumpForward;
}

void TimeCodeNavigationViewController::enterInSubstractionMode()
{
    setSign(QStringLiteral("minus"), 1);
    m_operationType = JumpBack;
}

void TimeCodeNavigationViewController::switchMode()
{
    if (m_editingMode)
        stopEdition(this);
    else
        beginEdition();
}

// Each call moves one step round the cycle: no entry, go to, jump back, jump forward, and out
// again. Leaving this way drops the entry, since the operation is None before stopEdition runs.
void TimeCodeNavigationViewController::nextEditionMode()
{
    switch (m_operationType) {
    case None:
        beginEdition();
        // Set after beginEdition, which resets the operation to None.
        m_operationType = GoTo;
        break;
    case GoTo:
        enterInSubstractionMode();
        break;
    case JumpBack:
        enterInAdditionMode();
        break;
    default:
        m_operationType = None;
        stopEdition(this);
        break;
    }
}

bool TimeCodeNavigationViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the view's own teardown sends its children's events here while it is only a
    // QObject, and reading m_view then casts it to the derived class.
    if (event->type() == QEvent::KeyPress && watched == m_view) {
        keyDown(static_cast<QKeyEvent*>(event));
        // Every key press on the view is consumed here, including those keyDown ignores.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Handles signs, deletion, Escape and Return, then treats what is left as possible digits. New
// digits are tried on a copy and kept only if the result can be read and lies below the limit, so
// a refused key leaves the entry untouched.
void TimeCodeNavigationViewController::keyDown(QKeyEvent* event)
{
    const QLNKeyEventAdapter key(*event);
    const QString chars = key.charactersIgnoringModifiers();
    bool digitKey = chars.isEmpty();
    if (!chars.isEmpty()) {
        const char16_t c = chars.at(0).unicode();
        if (c == u'+') {
            enterInAdditionMode();
        } else if (c == u'-') {
            enterInSubstractionMode();
        } else if (c == 127 || c == 0xF73E) {
            // Deleting shortens the digits and reads them afresh, so "123" becomes the entry for
            // "12". The operation stays, and digitKey stays false, so nothing is appended below.
            if (!m_digits.isEmpty())
                m_digits.chop(1);
            showEntryText(m_withoutOffset ? m_withoutOffset->durationValueForString(m_digits).value_or(0)
                                          : 0);
        } else {
            // A first key without a sign makes the entry a go-to. After "+" or "-" the operation
            // is already set and stays a jump.
            if (m_operationType == None)
                m_operationType = GoTo;
            digitKey = true;
        }
    }
    if (key.keyCode() == QLNKeyEventAdapter::kEscape) {
        // The branch above may just have turned None into GoTo. Resetting it here makes
        // stopEdition find no target, so the entry is dropped.
        m_operationType = None;
        stopEdition(this);
        return;
    }
    if (key.keyCode() == QLNKeyEventAdapter::kReturn || key.keyCode() == QLNKeyEventAdapter::kEnter) {
        stopEdition(this);
        return;
    }
    if (!digitKey)
        return;
    QString d;
    for (const QChar c : key.characters())
        if (c >= u'0' && c <= u'9')
            d += c;
    const QString candidate = m_digits + d;
    // No digits at all count as zero, so a key without digits on an empty entry is not refused.
    // Digits without a formatter to read them are refused.
    std::optional<double> seconds = 0.0;
    if (!candidate.isEmpty())
        seconds = m_withoutOffset ? m_withoutOffset->durationValueForString(candidate) : std::nullopt;
    if (!seconds) {
        QLNLogController::sharedLogController().logMessage(
            QStringLiteral("Timecode navigation: \"%1\" cannot be read as a duration, key ignored")
                .arg(candidate),
            3, false);
        beep();
        return;
    }
    // A day of the counter's labels: at 29.97 they run 86486 wall seconds, and its last labels
    // are typed like any other.
    const double fps = m_withoutOffset ? m_withoutOffset->framesPerSeconds() : 0;
    // Wall seconds are scaled to label seconds by the rate over its rounded value. At 25 the ratio
    // is 1: 86399.96, the day's last frame, passes and 86400 is refused. At 29.97 the ratio is
    // 0.999, so 3603.6 wall seconds count as about 3600.
    const double labelSeconds = fps > 0 ? *seconds * fps / std::round(fps) : *seconds;
    if (labelSeconds >= kMaximumEntrySeconds) {
        beep();
        return;
    }
    m_digits = candidate;
    showEntryText(*seconds);
}

double TimeCodeNavigationViewController::timecodeNavigationFieldDoubleValue() const
{
    if (!m_withoutOffset)
        return 0;
    return m_withoutOffset->durationValueForString(m_entryText).value_or(0);
}

// Ends the entry and carries it out according to m_operationType. Only a call with this object as
// sender hands the keyboard back; for another sender the focus is left alone.
void TimeCodeNavigationViewController::stopEdition(QObject* sender)
{
    if (sender == this && m_view) {
        // The window itself takes the keyboard back, so its keys work again at once.
        m_view->resignFirstResponder();
        navigationWindowBecomesFirstResponder(m_view, nullptr);
    }
    m_titleLabel->setText(kCurrentTime);
    // Both times are read before the entry is cleared below. An unreadable text or an absent
    // formatter counts as 0.
    const double a =
        m_withOffset ? m_withOffset->doubleValueFromString(m_playHeadTimecodeTextField->text(), false, false)
                           .value_or(0)
                     : 0;
    const double b = timecodeNavigationFieldDoubleValue();
    // With the play head at 100 s and an entry of 10 s, a jump back gives target 90 and offset
    // -10, a jump forward 110 and 10, and a go-to target 10. A target of -1 stands for none.
    double target = -1, offset = 0;
    switch (m_operationType) {
    case JumpBack:
        target = a - b;
        offset = -b;
        break;
    case JumpForward:
        target = a + b;
        offset = b;
        break;
    case GoTo:
        target = b;
        break;
    default:
        break;
    }
    // The panel is back in its resting state before the delegate is called. Only m_operationType
    // is kept until the end, because it still selects the branch below.
    m_digits.clear();
    m_entryText.clear();
    setSign(QString(), 0);
    m_editingMode = false;
    m_timecodeNavigationField->hide();
    m_playHeadTimecodeTextField->show();
    // When defining the user timecode, jumps count as well: the target is then the play-head time
    // plus or minus the entry. The flag is cleared even if the entry was dropped, so the next
    // entry is an ordinary one.
    if (m_definingUserTimecode && m_delegate) {
        m_definingUserTimecode = false;
        // A dropped entry (Escape) defines nothing.
        if (target != -1 && m_withoutOffset)
            m_delegate->setUserTimecode(QLNTimeValue::fromSeconds(target, m_withoutOffset->framesPerSeconds(),
                                                                  m_withoutOffset->dropFrame()));
    } else if (m_operationType != GoTo) {
        // Jumps send only their offset. None also comes through here, with an offset of 0.
        if (m_delegate)
            m_delegate->movePlayheadByOffset(offset);
    } else if (target != -1 && m_delegate && m_withOffset) {
        // The seconds were read by the formatter without offset and are written as text by the one
        // with offset.
        m_delegate->gotoTimecode(m_withOffset->stringForObjectValue(QVariant(target), true, true));
    }
    m_operationType = None;
}

void TimeCodeNavigationViewController::absoluteTimecodeMenuItemAction()
{
    if (m_delegate)
        m_delegate->setShouldUseUserTimecode(false);
}

void TimeCodeNavigationViewController::userDefinedTimeMenuItemAction()
{
    if (m_delegate)
        m_delegate->setShouldUseUserTimecode(true);
}

void TimeCodeNavigationViewController::updateUserDefinedMenuItemAction()
{
    // Set before beginEdition, which picks the title from it; stopEdition later uses it to send
    // the result as the user timecode.
    m_definingUserTimecode = true;
    beginEdition();
}
