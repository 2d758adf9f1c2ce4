/*
 * Takes log lines from any thread into a queue and moves them once a second into a filtered table
 * on the main thread. A line is marked if it is an error, folded if it repeats the last one, then
 * escaped, dated and measured before it is queued, so the main thread has little left to do. One
 * lock guards the queue and its flags, another the repeat state, and the two are not held
 * together; the width needed is atomic. The table keeps the newest lines, headed by a marker once
 * older ones were dropped.
 */
#include "app/log/QLNLogViewController.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text/DateUtilities.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace
{

const QString kShowLogWindowOnError = QStringLiteral("ShowLogWindowOnError");
const QString kLogAutoscrolling = QStringLiteral("LogAutoscrolling");
const QString kOlderLogsMarker =
    QStringLiteral("--- older logs are not displayed, check log files for more ---");
// Lower is graver: a level of 1 or less counts as an error.
constexpr qint64 kErrorLevel = 1;
constexpr int kWidthSlack = 5;
constexpr int kMaximumColumnWidth = 1048575; // the most a header section holds

QFont logsFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    // If the named family is missing, the hint steers Qt to another monospaced one, which the
    // measuring by counting in logTextWidth relies on.
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(11);
    return font;
}

// The widest line of text in font. A fixed-pitch face whose text has no wide (East Asian) or
// combining characters is measured by counting: the technical log calls this for every shown
// line on its own thread, and shaping a long line there would hold the log back.
int logTextWidth(const QString& text, const QFont& font)
{
    struct Measure {
        QFont font;
        std::optional<QFontMetricsF> metrics;
        qreal advance = 0;
        bool fixed = false;
    };
    // One copy for each thread, so loggers measure without a lock. The metrics are rebuilt only
    // when the font differs from that of the previous call.
    thread_local Measure measure;
    if (!measure.metrics || measure.font != font) {
        measure.font = font;
        measure.metrics.emplace(font);
        measure.fixed = QFontInfo(font).fixedPitch();
        measure.advance = measure.metrics->horizontalAdvance(QLatin1Char('M'));
    }
    bool countable = measure.fixed;
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            longest = std::max(longest, run);
            run = 0;
            continue;
        }
        ++run;
        // Combining marks from 0x0300 to 0x036f and everything from 0x1100 on, surrogates
        // included, need real measuring. What lies between, such as Greek and Cyrillic, is one
        // advance wide and stays countable.
        if (c.unicode() >= 0x0300 && (c.unicode() < 0x0370 || c.unicode() >= 0x1100))
            countable = false;
    }
    // The last line has no newline after it, so its run is compared here. "ab\nabcd" gives 4,
    // which at an advance of 6.6 is 26.4, rounded up to 27. The delegate wraps longer lines, so no
    // more than kWrapCharacters count.
    longest = std::min(std::max(longest, run), QLNLogItemDelegate::kWrapCharacters);
    if (countable)
        return int(std::ceil(qreal(longest) * measure.advance));
    qreal widest = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
        widest = std::max(widest, measure.metrics->horizontalAdvance(
                                      line.left(QLNLogItemDelegate::kWrapCharacters).toString()));
    return int(std::ceil(widest));
}

// The date text of a line, formatted once a second: its finest unit is the second, and
// formatting takes longer than the rest of queuing a line.
QString dateText(const QDateTime& date)
{
    static std::mutex lock;
    // A value that no real time has, so the first call formats.
    static qint64 second = std::numeric_limits<qint64>::min();
    static QString text;
    const qint64 now = date.toSecsSinceEpoch();
    {
        std::lock_guard guard(lock);
        if (now == second)
            return text;
    }
    // Formatted outside the lock so that other threads need not wait for it. Two threads may
    // format the same second, which costs time but gives the same text. The second and its text
    // are stored under one lock and so belong together.
    QString formatted = DateUtilities::localizedString(date);
    std::lock_guard guard(lock);
    second = now;
    text = formatted;
    return formatted;
}

} // namespace

void QLNLogViewController::initialize()
{
    UserDefaults::standardUserDefaults().registerDefaults(
        {{kShowLogWindowOnError, true}, {kLogAutoscrolling, false}});
}

QVariantMap QLNLogViewController::logsStringAttributes()
{
    return {{QStringLiteral("font"), logsFont()}};
}

std::optional<QString> QLNLogViewController::logStringForDictionary(const QLNLogEntry& entry)
{
    return entry.logString();
}

QString QLNLogViewController::escapedLogMessage(const QString& message)
{
    // Surrogates are refused here even when paired, since one character alone cannot tell; the
    // loop below sorts them out.
    const auto plain = [](QChar c) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            return u == u'\t' || u == u'\n';
        return u != 0x7f && !(u >= 0x80 && u < 0xa0) && !c.isSurrogate();
    };
    const QChar* data = message.constData();
    const qsizetype size = message.size();
    qsizetype i = 0;
    while (i < size && plain(data[i]))
        ++i;
    if (i == size)
        return message;
    QString out = message.left(i);
    out.reserve(size + 16);
    for (; i < size; ++i) {
        const QChar c = data[i];
        // The pair has to be tested before the lone surrogate, or both halves of each valid
        // character would be escaped. The increment steps over the second half.
        if (c.isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            out += c;
            out += data[++i];
        } else if (c.isSurrogate()) {
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        } else if (!plain(c)) {
            out += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QLNLogViewController::QLNLogViewController(QWidget* parent) : QWidget(parent)
{
    initialize();
    // heightOfRow multiplies by this, so it has to be set before the table asks for its default
    // row height.
    m_lineSpacing = QFontMetricsF(logsFont()).lineSpacing();
    m_all = new QLNLogEntriesModel(this);
    m_arranged = new QLNLogFilterModel(this);
    m_arranged->setSourceModel(m_all);

    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Filter"));
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(m_searchField, &QLineEdit::returnPressed, this, [this] { filterSearchFieldAction(); });

    m_resetButton = new QPushButton(QStringLiteral("Reset Warnings"), this);
    m_resetButton->setObjectName(QStringLiteral("resetWarningsButton"));
    connect(m_resetButton, &QPushButton::clicked, this, [this] { resetWarningsButtonPushed(); });

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("logsTableView"));
    m_table->setModel(m_arranged);
    m_table->setItemDelegate(new QLNLogItemDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate breaks lines by its own rule and row heights are computed from that; wrapping
    // by the view would not fit them.
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideNone);
    m_table->setShowGrid(false);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->hide();
    // Heights come from updateRowHeights alone; neither the user nor the contents may change them.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row -1 does not exist, so this is the height of a single line. updateRowHeights later reads
    // it back as the measure for ordinary rows.
    m_table->verticalHeader()->setDefaultSectionSize(heightOfRow(-1));
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setMaximumSectionSize(kMaximumColumnWidth);
    const QFontMetricsF metrics(logsFont());
    // Two digits in day, month and hour make this sample date a long one, so ordinary dates fit
    // into the column.
    m_table->setColumnWidth(QLNLogEntriesModel::DateColumn,
                            int(std::ceil(metrics.horizontalAdvance(DateUtilities::localizedString(
                                QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59)))))) +
                                3 * kWidthSlack);

    auto* copyAction = new QAction(QStringLiteral("Copy"), m_table);
    copyAction->setShortcut(QKeySequence::Copy);
    // The shortcut works while the table or one of its children has the focus, which leaves the
    // search field its own copy command.
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    m_table->addAction(copyAction);
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 4);
    bar->addWidget(m_searchField, 1);
    bar->addWidget(m_resetButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);

    // The timer comes last, because its action uses the table and both models.
    resetLogsMessageColumnWidth();
    startTimer();
}

QLNLogViewController::~QLNLogViewController()
{
    stopTimer();
}

void QLNLogViewController::setupForViewContainer(QWidget* container)
{
    if (!container)
        return;
    // setParent hides the widget, which is why show is needed at the end. The container owns the
    // view from here on.
    setParent(container);
    setGeometry(QRect(QPoint(0, 0), container->size()));
    if (!container->layout()) {
        auto* layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    container->layout()->addWidget(this);
    show();
}

// --- receiving (any thread) ---

void QLNLogViewController::displayLogMessage(const QString& message, qint64 logLevel)
{
    displayLogMessage(message, QVariantMap(), logLevel);
}

void QLNLogViewController::displayLogMessage(const QString& message, const QVariantMap& attributes,
                                             qint64 logLevel)
{
    QString text = message;
    // The mark is added before the comparison below, so an error and a plain line with the same
    // words do not fold into each other.
    if (logLevel <= kErrorLevel) {
        {
            std::lock_guard lock(m_stackLock);
            // Set even when the line is then folded away. timerAction looks at the flag only when
            // lines are queued, so until then it waits.
            m_logsStackContainsError = true;
        }
        text = QStringLiteral("!\t") + message;
    }
    qint64 repeats = 0;
    {
        // For A, A, A, B the first A is shown and the next two raise the count to 2. B takes that
        // count, and "last message repeated 2 times" goes in front of it. Repeats stay unseen
        // until a different message comes. Attributes are not compared.
        std::lock_guard lock(m_foldLock);
        if (m_lastDisplayedLogMessage && *m_lastDisplayedLogMessage == text) {
            ++m_repeatCount;
            return;
        }
        repeats = m_repeatCount;
        m_repeatCount = 0;
        m_lastDisplayedLogMessage = text;
    }
    // Done after the lock is released, since measuring may take long and appendLogMessage takes
    // the other lock.
    if (repeats >= 1)
        appendLogMessage(QStringLiteral("--- last message repeated %1 time%2 ---")
                             .arg(repeats)
                             .arg(repeats > 1 ? QStringLiteral("s") : QString()),
                         QVariantMap());
    appendLogMessage(text, attributes);
}

void QLNLogViewController::appendLogMessage(const QString& message, const QVariantMap& attributes)
{
    // Most lines come without attributes of their own: they share one map of the class's.
    static const QVariantMap classAttributes = logsStringAttributes();
    // The copy shares its data with the class's map until an insert, so a line without attributes
    // costs no new map. A caller's value replaces the class's under the same key.
    QVariantMap merged = classAttributes;
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        merged.insert(it.key(), it.value());
    QLNLogEntry entry;
    // Escaping comes first: lines and width must be those of the text that is drawn, and escapes
    // make it longer.
    entry.message = escapedLogMessage(message);
    entry.date = dateText(QDateTime::currentDateTimeUtc());
    entry.lineCount = QLNLogItemDelegate::lineCount(entry.message);
    // Raised before the line is queued, so when timerAction takes the line out, the width it then
    // reads already allows for it.
    raiseWidth(std::min(kMaximumColumnWidth,
                        logTextWidth(entry.message, merged.value(QStringLiteral("font")).value<QFont>()) +
                            kWidthSlack));
    entry.attributes = std::move(merged);
    std::lock_guard lock(m_stackLock);
    m_logsStack.append(std::move(entry));
    // Keeps the queue bounded while the main thread is busy. One line was added, so removing one
    // is enough; the flag makes writeLogs show the marker even if the table itself does not
    // overflow.
    if (m_logsStack.size() > kMaximumShownLogs) {
        m_logsStack.removeFirst();
        m_logsStackDroppedOlder = true;
    }
}

void QLNLogViewController::raiseWidth(int width)
{
    int known = m_neededWidth.load();
    // A failed exchange reloads known, and the loop ends once another thread has stored something
    // at least as wide. With 100 known, threads bringing 120 and 150 leave 150 in either order.
    while (width > known && !m_neededWidth.compare_exchange_weak(known, width)) {
    }
}

// --- the table (main thread) ---

void QLNLogViewController::startTimer()
{
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] { timerAction(); });
    m_timer->start();
    // Lines already queued appear as soon as the event loop runs, not a second later. With the
    // timer as context object, deleting it also cancels this call.
    QTimer::singleShot(0, m_timer, [this] { timerAction(); });
}

void QLNLogViewController::stopTimer()
{
    delete m_timer;
    m_timer = nullptr;
}

void QLNLogViewController::timerAction()
{
    QList<QLNLogEntry> queued;
    bool containsError = false;
    bool olderDropped = false;
    {
        std::lock_guard lock(m_stackLock);
        if (m_logsStack.isEmpty())
            return;
        // Swapping keeps the lock short: loggers go on with an empty queue while the table is
        // filled. The flags are taken under the same lock and so describe these very lines.
        queued.swap(m_logsStack);
        containsError = std::exchange(m_logsStackContainsError, false);
        olderDropped = std::exchange(m_logsStackDroppedOlder, false);
    }
    writeLogs(queued, olderDropped);

    QHeaderView* header = m_table->horizontalHeader();
    const int needed = m_neededWidth.load();
    // The column only grows here, so a width the user has widened further is kept.
    if (header->sectionSize(QLNLogEntriesModel::MessageColumn) < needed)
        header->resizeSection(QLNLogEntriesModel::MessageColumn, needed);

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Comes after the new rows and their heights are in place, as the bottom would otherwise be
    // the old one.
    if (defaults.boolForKey(kLogAutoscrolling))
        m_table->scrollToBottom();

    if (containsError && defaults.boolForKey(kShowLogWindowOnError)) {
        // The log view may sit inside another window, so it is the top-level one that is shown.
        // Its attribute is put back afterwards, and a visible window is left where it is.
        QWidget* w = window();
        if (!w->isVisible()) {
            // On screen, but behind the operator's windows and without taking the focus.
            const bool withoutActivating = w->testAttribute(Qt::WA_ShowWithoutActivating);
            w->setAttribute(Qt::WA_ShowWithoutActivating);
            w->show();
            w->lower();
            w->setAttribute(Qt::WA_ShowWithoutActivating, withoutActivating);
        }
    }
}

void QLNLogViewController::writeLogs(const QList<QLNLogEntry>& entries)
{
    writeLogs(entries, false);
}

// olderDropped: lines older than entries never reached the table, so the marker goes first
// even when the list does not overflow.
void QLNLogViewController::writeLogs(const QList<QLNLogEntry>& entries, bool olderDropped)
{
    const qsizetype shown = m_all->entries().size();
    const qsizetype total = shown + entries.size();
    // Counted through the filter and before the append, so it is the index of the first new row in
    // the table.
    const int firstNewRow = m_arranged->rowCount();
    // New rows come one line high: only a message of several lines needs its row resized.
    const bool tall =
        std::any_of(entries.begin(), entries.end(), [](const QLNLogEntry& e) { return e.lineCount > 1; });
    if (total <= kMaximumShownLogs && !olderDropped) {
        m_all->append(entries);
        if (tall)
            updateRowHeights(firstNewRow);
        return;
    }
    QLNLogEntry marker;
    marker.date = QLatin1String("");
    marker.message = kOlderLogsMarker;
    marker.attributes = logsStringAttributes();
    // The oldest, the previous marker among them.
    const qsizetype drop = std::max<qsizetype>(0, total - kMaximumShownLogs);
    // Nothing shown survives, so one reset replaces the removal and the insertions. With a limit
    // of 100, 40 rows shown and 150 new lines, drop is 90; the first 50 new lines are skipped and
    // the last 100 kept.
    if (drop >= shown) {
        QList<QLNLogEntry> kept;
        kept.reserve(kMaximumShownLogs + 1);
        kept.append(marker);
        kept.append(entries.mid(drop - shown));
        m_all->setEntries(std::move(kept));
        if (tall)
            updateRowHeights(0);
        return;
    }
    m_all->removeFront(drop);
    const int keptRows = m_arranged->rowCount();
    m_all->append(entries);
    m_all->prepend(marker);
    // The marker in front shifts the new rows down by one if the filter lets it through. Starting
    // at keptRows then checks one old row again, and is exact if the marker is filtered out.
    if (tall)
        updateRowHeights(keptRows);
}

// Rows are one line high unless their message has several; only the rows from firstRow on are
// new (the header keeps the heights of the others as rows before them go).
void QLNLogViewController::updateRowHeights(int firstRow)
{
    QHeaderView* rows = m_table->verticalHeader();
    const int single = rows->defaultSectionSize();
    const int count = m_arranged->rowCount();
    for (int row = std::max(0, firstRow); row < count; ++row) {
        const int want = heightOfRow(row);
        // Resizing a section is costly, so ordinary rows are left alone. The second test brings a
        // row back to one line if it still has a taller height.
        if (want != single || rows->sectionSize(row) != single)
            rows->resizeSection(row, want);
    }
}

int QLNLogViewController::heightOfRow(int row) const
{
    int lines = 1;
    if (row >= 0 && row < m_arranged->rowCount())
        lines = m_all->entry(m_arranged->mapToSource(m_arranged->index(row, 0)).row()).lineCount;
    // Rounded after multiplying, so fractions do not add up: 3 lines at 13.2 make 39.6, hence 40
    // plus 2.
    return int(std::ceil(m_lineSpacing * lines)) + 2;
}

void QLNLogViewController::resetLogsMessageColumnWidth()
{
    const int date = m_table->columnWidth(QLNLogEntriesModel::DateColumn);
    const int message = m_table->columnWidth(QLNLogEntriesModel::MessageColumn);
    // What the table's frame has beyond its two columns is kept free. With a frame of 800, a
    // viewport of 780, a date column of 150 and a message column of 600, slack is 50 and the new
    // width 580.
    const int slack = std::max(0, m_table->frameGeometry().width() - message - date);
    const int width = std::max(0, m_table->viewport()->width() - date - slack);
    m_table->setColumnWidth(QLNLogEntriesModel::MessageColumn, width);
    // A plain store, unlike raiseWidth, because here the needed width may shrink.
    m_neededWidth = width;
}

void QLNLogViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_columnsFitted)
        return;
    // The table has its size only once shown: the message column then takes what the date
    // column leaves.
    m_columnsFitted = true;
    const int date = m_table->columnWidth(QLNLogEntriesModel::DateColumn);
    // Lines may have arrived before the first showing, so the width they need wins over the free
    // space. Later showings return above and keep the widths the user has set.
    const int width = std::max(m_table->viewport()->width() - date, m_neededWidth.load());
    m_table->setColumnWidth(QLNLogEntriesModel::MessageColumn, width);
    m_neededWidth = std::max(m_neededWidth.load(), m_table->viewport()->width() - date);
}

// --- actions ---

void QLNLogViewController::resetWarningsButtonPushed()
{
    // Only the table is emptied. Lines still in the queue appear with the next tick, and the count
    // of repeats goes on.
    m_all->setEntries({});
    resetLogsMessageColumnWidth();
    NotificationCenter::defaultCenter().post(QLNLogsClearedNotification);
}

void QLNLogViewController::filterSearchFieldAction()
{
    setFilterString(m_searchField->text());
}

void QLNLogViewController::controlTextDidChange()
{
    setFilterString(m_searchField->text());
}

void QLNLogViewController::setFilterString(const QString& filter)
{
    m_arranged->setFilterString(filter);
    // Rows that the filter lets back in are new to the header and come one line high, so all
    // heights are gone through again.
    updateRowHeights(0);
}

void QLNLogViewController::copy()
{
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    // Without a selection the clipboard keeps what it holds.
    if (selected.isEmpty())
        return;
    QList<int> rows;
    rows.reserve(selected.size());
    for (const QModelIndex& index : selected)
        rows.append(index.row());
    // The selection comes in no promised order; sorting gives the lines as they stand in the
    // table.
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    lines.reserve(rows.size());
    for (int row : rows) {
        const QModelIndex source = m_arranged->mapToSource(m_arranged->index(row, 0));
        // An entry without date and message adds nothing, not even an empty line.
        if (const std::optional<QString> text = m_all->entry(source.row()).logString())
            lines.append(*text);
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')), QClipboard::Clipboard);
}

// --- state ---

qint64 QLNLogViewController::displayedLogMessageRepeatCount() const
{
    std::lock_guard lock(m_foldLock);
    // Counts the repeats not yet reported in the log; the next different message sets it back to
    // zero.
    return m_repeatCount;
}

QString QLNLogViewController::lastDisplayedLogMessage() const
{
    std::lock_guard lock(m_foldLock);
    // The text as it was compared, with the error mark but before escaping. Before the first
    // message it is a null string.
    return m_lastDisplayedLogMessage.value_or(QString());
}

bool QLNLogViewController::logsStackContainsError() const
{
    std::lock_guard lock(m_stackLock);
    return m_logsStackContainsError;
}

qsizetype QLNLogViewController::queuedLogCount() const
{
    std::lock_guard lock(m_stackLock);
    return m_logsStack.size();
}
