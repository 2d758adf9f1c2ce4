#pragma once
// The Full Disk Access window: explains the grant and lets the operator drag the application
// into the system's privacy settings, then checks the status 10 s after the drag. This system
// has nothing to grant (status 1), so the check says "Success !"; the status is asked of a
// provider, which tests script. Main thread.
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <functional>

class QDrag;
class QMimeData;

namespace app
{

// The application's picture, which drags the program's file URL (copy outside the program).
class DraggableApplicationImageView : public QLabel
{
    Q_OBJECT

public:
    explicit DraggableApplicationImageView(QWidget* parent = nullptr);
    static QString applicationName();
    // Seconds between a drag's end and the status check (10).
    void setCheckDelay(int milliseconds) { m_checkDelayMs = milliseconds; }
    void setStatusProvider(std::function<int()> provider) { m_statusProvider = std::move(provider); }
    // What a drag carries: the program's URL.
    static QMimeData* draggedData();
    // A drag has ended: the status check after the delay.
    void draggingEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void checkStatus();

    QPoint m_pressPosition;
    QPointer<QDrag> m_draggingSession;
    int m_checkDelayMs = 10000;
    std::function<int()> m_statusProvider;
};

class FullDiskAccessWindowController : public QDialog
{
    Q_OBJECT

public:
    explicit FullDiskAccessWindowController(QWidget* parent = nullptr);
    static QString applicationName();
    // Runs modally; closing the window answers 1.
    int runModal();

    QLabel* messageTextField() const { return m_message; }
    DraggableApplicationImageView* applicationIconImageView() const { return m_icon; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_message = nullptr;
    DraggableApplicationImageView* m_icon = nullptr;
};

} // namespace app
