#pragma once
// Crash-reporter breadcrumbs: short lines naming what the session was doing, kept (the last
// kCapacity) for the crash report and written to the technical log as they happen.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>

class QLNSessionBreadcrumbs
{
public:
    static constexpr int kCapacity = 64;
    static QLNSessionBreadcrumbs& shared();
    void leaveBreadcrumb(const QString& message, const QVariantMap& metadata = {});
    QStringList breadcrumbs() const;

private:
    mutable std::mutex m_lock;
    QStringList m_lines;
};
