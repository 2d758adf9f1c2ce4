#pragma once
// A panel of the tests' own: Debian's Python serving the panel's side of the text protocol on
// loopback, scripted line by line through its standard input. It prints "port N" once listening,
// "open" and "closed" around each client, and "recv <line>" for every line the client sends.
// Commands: "send <hex>" writes the bytes at once, "drip <hex>" one byte per write, "close" ends
// the client's connection. Started with fork and exec (not QProcess), which the thread sanitizer
// follows.
#include <QStringList>
#include <memory>

#include "SurfacesTestSupport.h"
#include "platform/testing/PeerTools.h"

class SkaarhojPanelPeer
{
public:
    static constexpr const char* kScript = R"PY(
import asyncio, sys
writers = []
async def client(reader, writer):
    writers.append(writer)
    print("open", flush=True)
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            print("recv " + line.decode("ascii", "replace").rstrip("\n"), flush=True)
    finally:
        print("closed", flush=True)
        if writer in writers:
            writers.remove(writer)
async def commands():
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            return
        word, _, arg = line.strip().partition(" ")
        for w in list(writers):
            if word == "send":
                w.write(bytes.fromhex(arg))
                await w.drain()
            elif word == "drip":
                for b in bytes.fromhex(arg):
                    w.write(bytes([b]))
                    await w.drain()
                    await asyncio.sleep(0.001)
            elif word == "close":
                w.close()
async def main():
    server = await asyncio.start_server(client, "127.0.0.1", 0)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    await commands()
asyncio.run(main())
)PY";

    bool start()
    {
        m_process = std::make_unique<peer::RunningTool>(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-c"), QString::fromLatin1(kScript)}, QStringList{}, true);
        if (!m_process->started())
            return false;
        return waitUntil([&] { return port() > 0; }, 10000);
    }
    ~SkaarhojPanelPeer()
    {
        // The end of its input ends the script; the tool's end kills what is left.
        if (m_process)
            m_process->closeInput();
        waitUntil(
            [&] {
                if (!m_process)
                    return true;
                m_process->read(10);
                return !m_process->running();
            },
            3000);
    }
    // Everything the peer printed so far, line by line.
    QStringList lines()
    {
        if (m_process)
            for (QByteArray bytes = m_process->read(0); !bytes.isEmpty(); bytes = m_process->read(0))
                m_buffer += QString::fromLatin1(bytes);
        QStringList all = m_buffer.split(QLatin1Char('\n'));
        all.removeLast();
        return all;
    }
    QStringList received()
    {
        QStringList out;
        for (const QString& l : lines())
            if (l.startsWith(QLatin1String("recv ")))
                out << l.mid(5);
        return out;
    }
    int count(const QString& line) { return int(lines().count(line)); }
    int port()
    {
        for (const QString& l : lines())
            if (l.startsWith(QLatin1String("port ")))
                return l.mid(5).toInt();
        return 0;
    }
    void command(const QByteArray& word, const QByteArray& bytes = {})
    {
        if (m_process)
            m_process->write(word + (bytes.isEmpty() ? QByteArray() : " " + bytes.toHex()) + "\n");
    }
    void send(const QByteArray& bytes) { command("send", bytes); }
    void drip(const QByteArray& bytes) { command("drip", bytes); }

private:
    std::unique_ptr<peer::RunningTool> m_process;
    QString m_buffer;
};
