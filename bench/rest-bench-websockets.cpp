// rest-bench's web socket figures, over the remote control and the REST connection the
// application runs (its poller, its connection queues, the main channel's registration on the
// main queue), and the same clients against a python3-websockets server that greets and answers
// pings likewise, in the same run:
//   figure ws_connect_to_greeting_ms_p99 <ms> ms   100 clients at once, from connect() to the last
//                                                  byte of the main channel's greeting
//   figure ws_echo_rtt_us_p99 <us> us              16 clients on the activity channel, each sending
//                                                  a masked ping and waiting for its pong (and p50)
//   figure python_ws_connect_to_greeting_ms_p99, python_ws_echo_rtt_us_p99   the peer
//   ratio ws_connect_to_greeting_p99_vs_python_websockets, ratio ws_echo_rtt_p99_vs_python_websockets
//                                                  ours over the peer's (below 1: ours is faster)
#include "bench/BenchStats.h"
#include "control/rest/QLNVantrelWebConnection.h"
#include "control/web/QLNWebRemoteControl.h"
#include "control/web/tests/WebSocketTestSupport.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QProcess>
#include <barrier>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace
{

const char* kPeer = R"PY(
import asyncio, json, sys
import websockets
GREETING = json.dumps({"change": "insertion", "data": {"name": "rest-bench", "unique_id": "rest-bench"},
                       "dataType": "vantrel"}, indent=2)
async def handler(ws, path=None):
    if ws.subprotocol and ws.subprotocol.startswith("v1.1.main_update."):
        await ws.send(GREETING)
    async for _ in ws:
        pass
async def main():
    server = await websockets.serve(handler, "127.0.0.1", 0, compression=None, ping_interval=None,
                                    subprotocols=[sys.argv[1], sys.argv[2]])
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()
asyncio.run(main())
)PY";

struct Figures {
    double greetingP99Ms = 0;
    double rttP99Us = 0;
    double rttP50Us = 0;
    int failures = 0;
};

// Runs the clients on their threads while the main loop turns (main-channel registration).
void runClients(int count, const std::function<void(int)>& client)
{
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            client(i);
            ++done;
        });
    while (done.load() < count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (std::thread& t : threads)
        t.join();
}

// allClosed: whether the server holds no socket of the last round any more.
Figures measure(int port, int rounds, int pings, const std::function<bool()>& allClosed)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kGreetingClients = 100, kEchoClients = 16;
    Figures f;
    std::vector<double> greetingMs, rttUs;
    std::mutex mutex;
    for (int round = 0; round < rounds; ++round) {
        std::barrier start(kGreetingClients);
        runClients(kGreetingClients, [&](int) {
            start.arrive_and_wait();
            const auto t0 = Clock::now();
            webtest::RawWebSocket ws(port);
            const bool ok = ws.fd() >= 0 && ws.upgrade(webtest::kMain) == 101 && ws.readFrame().opcode == 1;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            std::lock_guard lock(mutex);
            if (ok)
                greetingMs.push_back(ms);
            else
                ++f.failures;
        });
        webtest::pump(allClosed);
    }
    runClients(kEchoClients, [&](int) {
        webtest::RawWebSocket ws(port);
        if (ws.fd() < 0 || ws.upgrade(webtest::kActivity) != 101) {
            std::lock_guard lock(mutex);
            ++f.failures;
            return;
        }
        std::vector<double> mine;
        mine.reserve(size_t(pings));
        for (int i = 0; i < pings; ++i) {
            const auto t0 = Clock::now();
            if (!ws.send(QLNWebSocket::Ping, "rest-bench") || ws.readFrame().opcode != 10)
                break;
            mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        std::lock_guard lock(mutex);
        if (int(mine.size()) != pings)
            ++f.failures;
        rttUs.insert(rttUs.end(), mine.begin(), mine.end());
    });
    f.greetingP99Ms = bench::percentile(greetingMs, 0.99);
    f.rttP99Us = bench::percentile(rttUs, 0.99);
    f.rttP50Us = bench::percentile(rttUs, 0.5);
    return f;
}

} // namespace

int runWebSocketFigures(int rounds, int pings)
{
    UserDefaults defaults{QString()};
    QLNWebRemoteControl::registerDefaults(defaults);
    defaults.setValue(QLNWebRemoteControl::HTTPPortNumber, 0);
    QLNWebRemoteControl rc(defaults);
    rc.setConsole([](const QString&) {});
    rc.setApplicationUniqueID(QStringLiteral("rest-bench"));
    rc.setConnectionFactory(QLNVantrelWebConnection::connectionFactory(&rc));
    rc.applyHTTPSettings();
    const int port = rc.webServer() ? rc.webServer()->boundPort() : 0;
    if (port <= 0) {
        std::fprintf(stderr, "rest-bench: the web socket server did not start\n");
        return 1;
    }
    const Figures us = measure(port, rounds, pings, [&] {
        return rc.remoteMainUpdateWebSockets().empty() && rc.remoteActivityUpdateWebSockets().empty();
    });
    rc.stopAllSockets();
    std::printf("figure ws_connect_to_greeting_ms_p99 %.2f ms\n", us.greetingP99Ms);
    std::printf("figure ws_echo_rtt_us_p99 %.0f us\n", us.rttP99Us);
    std::printf("figure ws_echo_rtt_us_p50 %.0f us\n", us.rttP50Us);
    if (us.failures)
        std::printf("figure ws_failed_clients %d clients\n", us.failures);
    std::fflush(stdout);

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {"-c", kPeer, webtest::kMain, webtest::kActivity});
    if (!python.waitForStarted() || !python.waitForReadyRead(20000)) {
        std::fprintf(stderr,
                     "rest-bench: the python3-websockets peer did not start (scripts/install-deps)\n");
        return us.failures ? 1 : 0;
    }
    const int peerPort = python.readLine().trimmed().toInt();
    const Figures peer = measure(peerPort, rounds, pings, [] { return true; });
    python.kill();
    python.waitForFinished();
    std::printf("figure python_ws_connect_to_greeting_ms_p99 %.2f ms\n", peer.greetingP99Ms);
    std::printf("figure python_ws_echo_rtt_us_p99 %.0f us\n", peer.rttP99Us);
    std::printf("figure python_ws_echo_rtt_us_p50 %.0f us\n", peer.rttP50Us);
    if (peer.greetingP99Ms > 0 && peer.rttP99Us > 0 && !peer.failures) {
        std::printf("ratio ws_connect_to_greeting_p99_vs_python_websockets %.3f\n",
                    us.greetingP99Ms / peer.greetingP99Ms);
        std::printf("ratio ws_echo_rtt_p99_vs_python_websockets %.3f\n", us.rttP99Us / peer.rttP99Us);
    }
    std::fflush(stdout);
    return us.failures ? 1 : 0;
}
