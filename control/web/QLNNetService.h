#pragma once
// A Bonjour service record (domain, type, name, port, TXT record) and its publication, through the
// Avahi daemon's client library. Without a daemon (or a system bus) the record is not
// advertised: the first failure is logged once per process, and everything else goes on.
// When the name is taken on the network, Avahi's alternative ("Name #2") is published instead
// and reported through nameChanged.
//
// Tests replace the publisher with setFactory (a double that records what is published).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

class QLNNetService
{
public:
    using TXTRecord = QMap<QString, QByteArray>;
    using Factory = std::function<std::shared_ptr<QLNNetService>(const QString& domain, const QString& type,
                                                                 const QString& name, int port)>;

    // domain: "" for the default domains; type: "_vantrel_http._tcp." (the last dot optional).
    static std::shared_ptr<QLNNetService> create(const QString& domain, const QString& type,
                                                 const QString& name, int port);
    // Replaces how records are made (tests); an empty factory restores the Avahi one.
    static void setFactory(Factory factory);
    // Where the layer's log lines go (text, level); empty for the technical log (tests).
    static void setLogHandler(std::function<void(const QString&, int)> handler);
    static void log(const QString& text, int level);
    // The platform's TXT encoding of a dictionary: each value as text (UTF-8), a byte array as is.
    static TXTRecord txtRecordFromDictionary(const QVariantMap& dictionary);
    static QVariantMap dictionaryFromTXTRecord(const TXTRecord& record);

    QLNNetService(QString domain, QString type, QString name, int port);
    virtual ~QLNNetService();

    QString domain() const;
    QString type() const;
    QString name() const; // after a rename on the network, the name in use
    int port() const;
    void setPort(int port);
    TXTRecord txtRecord() const;
    void setTXTRecordData(const TXTRecord& record);

    virtual void publish() = 0;
    virtual void stop() = 0;
    virtual bool isPublished() const = 0;

    // Called (on any thread) when the network made us take another name.
    void setNameChangedHandler(std::function<void(const QString&)> handler);

protected:
    void renamed(const QString& name);

    mutable std::mutex m_mutex;

private:
    QString m_domain, m_type, m_name;
    int m_port;
    TXTRecord m_txt;
    std::function<void(const QString&)> m_nameChanged;
};
