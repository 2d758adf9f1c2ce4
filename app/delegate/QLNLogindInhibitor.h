#pragma once
// The power assertion against idle sleep: logind's Inhibit("idle", ..., "block") on the system
// bus, held as the descriptor it answers until release() or destruction closes it. A bus without
// logind (a container, a test's private bus) leaves no inhibitor and reports nothing.
#include <QDBusConnection>
#include <QString>

namespace app
{

class QLNLogindInhibitor
{
public:
    QLNLogindInhibitor(const QDBusConnection& bus, const QString& who, const QString& why);
    ~QLNLogindInhibitor();
    QLNLogindInhibitor(const QLNLogindInhibitor&) = delete;
    QLNLogindInhibitor& operator=(const QLNLogindInhibitor&) = delete;

    bool isHeld() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // Why no inhibitor is held (empty when one is).
    QString errorString() const { return m_error; }
    void release();

private:
    int m_fd = -1;
    QString m_error;
};

} // namespace app
