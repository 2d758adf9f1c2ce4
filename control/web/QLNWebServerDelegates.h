#pragma once
// The protocols between the web server, its connections and the one that receives its log texts.
#include <QString>

class QLNWebConnection;

class QLNWebServerLogDelegate
{
public:
    virtual ~QLNWebServerLogDelegate() = default;
    // From any thread (the server's and the connections' queues).
    virtual void logMessage(const QString& text) = 0;
};

class QLNWebConnectionDelegate
{
public:
    virtual ~QLNWebConnectionDelegate() = default;
    virtual void logMessage(const QString& text) = 0;
    // The connection has closed its socket (or handed it to a web socket); from its queue.
    virtual void connectionDidFinish(QLNWebConnection* connection) = 0;
};
