#pragma once
// The platform's secure credential store: secrets filed under a service and an account, kept by
// the desktop's Secret Service (org.freedesktop.secrets on the session bus) in its default
// collection, with the attributes "application" ("com.quillonmedia.Vantrel"), "service" and
// "account", so that `secret-tool lookup service S account A` finds them.
//
// When the Secret Service cannot be reached (no session bus, no service, a locked collection
// that would need a prompt), secrets are kept in memory for the life of the process, one warning
// goes to the warning handler, and nothing is ever written anywhere in clear. Once unavailable,
// the store stays in memory for the process, so that no call waits on the bus again.
// Main thread (it uses the thread's session-bus connection); calls block up to a few seconds.
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

class CredentialStore
{
public:
    static inline const QString ApplicationAttribute = QStringLiteral("com.quillonmedia.Vantrel");

    static CredentialStore& sharedCredentialStore();

    // An empty secret removes the entry. False when the secret is kept in memory only.
    bool setPassword(const QString& service, const QString& account, const QString& secret);
    // None when no secret is filed.
    std::optional<QString> password(const QString& service, const QString& account);
    void removePassword(const QString& service, const QString& account);
    // The account and secret of the first entry filed under the service, whatever its account;
    // none when there is none. Blocks like the others; callable from any thread.
    std::optional<std::pair<QString, QString>> login(const QString& service);

    // True while secrets go to the Secret Service.
    bool isAvailable();
    // Where the one unavailability warning goes (qWarning by default).
    void setWarningHandler(std::function<void(const QString&)> handler);

    // Forgets the memory entries and the connection state, so that the next call looks for the
    // Secret Service again (tests that start and stop a service).
    void reset();

private:
    CredentialStore() = default;
    bool connectLocked();
    void becomeUnavailableLocked(const QString& reason);

    std::recursive_mutex m_mutex;
    bool m_triedConnecting = false;
    bool m_available = false;
    bool m_warned = false;
    QString m_sessionPath;
    QHash<QString, QString> m_memory; // "service\naccount" -> secret, when unavailable
    std::function<void(const QString&)> m_warningHandler;
};
