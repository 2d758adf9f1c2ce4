#pragma once
// The application's quit protocol: a quit asks the delegate, which answers at once (now, cancel)
// or later, and then replies when its work is done (recordings finished, documents saved). Only
// a positive reply ends the main loop; a quit asked while a reply is awaited is ignored, so a
// second SIGTERM or Quit cannot cut the files being finished. Main thread.
#include <QObject>
#include <functional>
#include <optional>

class QLNTerminateProtocol : public QObject
{
    Q_OBJECT

public:
    enum Reply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

    using ShouldTerminate = std::function<Reply(QObject* sender)>;
    using WillTerminate = std::function<void()>;

    explicit QLNTerminateProtocol(QObject* parent = nullptr);

    // No delegate: every quit terminates now.
    void setShouldTerminate(ShouldTerminate handler) { m_shouldTerminate = std::move(handler); }
    void setWillTerminate(WillTerminate handler) { m_willTerminate = std::move(handler); }
    // What ends the process once the answer is yes (by default: the application's quit).
    void setTerminator(std::function<void()> terminator) { m_terminator = std::move(terminator); }

    // Asks the delegate; false when the quit was ignored (a reply is awaited) or cancelled.
    bool terminate(QObject* sender);
    // The delegate's reply to a TerminateLater answer; ignored when none is awaited.
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isAwaitingReply() const { return m_awaitingReply; }
    bool hasTerminated() const { return m_terminated; }

signals:
    // After a cancel (answered or replied).
    void terminateCancelled();
    // Right before the terminator runs, after the delegate's will-terminate.
    void willTerminate();

private:
    void finish();

    ShouldTerminate m_shouldTerminate;
    WillTerminate m_willTerminate;
    std::function<void()> m_terminator;
    bool m_awaitingReply = false;
    bool m_asking = false;
    bool m_terminated = false;
    std::optional<bool> m_earlyReply;
};
