// The timecode sources on the paths the application runs: the engine controller's history with
// eight capture threads adding and two readers looking up (each call timed); the frame-number
// table at a day's worth of entries against a std::map of the same keys; the LTC decoder over
// 60 s of libltc's words against libltc's own decoder on the same samples; and the allocations
// of the LTC reader's device callback while a capture thread asks it by host time. The network
// and Bluetooth sources: a capture request's cost with four capture threads asking (the Buddy
// while its packets arrive, UltraSync Blue over the simulated library), and a Buddy packet's
// road from the loopback socket to the origin the requests read.
#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "control/timecode/AudioLTCReader.h"
#include "control/timecode/TimecodeBuddyController.h"
#include "control/timecode/UltraSyncBlueController.h"
#include "control/timecode/tests/LTCTestSupport.h"
#include "platform/bluetooth/SimulatedTCSLibrary.h"
#include "recorder/audio/QLNAudioBufferList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

int64_t nanosSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

double percentile(std::vector<int64_t>& v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return double(v[k]);
}

// Each call's time, p99 and p50 over all threads; `adders` threads add, the others look up.
void historyAddLookup(int values, int intervalMicros, int adders, int readers, const char* name)
{
    QLNTimecodeSource history; // the engine controller's: auto update, table kept
    history.setAutoUpdateWithIncomingTimecode(true);
    history.setKeepTrackOfTimestamps(true);
    std::vector<std::vector<int64_t>> times(size_t(adders + readers));
    for (auto& t : times)
        t.reserve(size_t(values));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int a = 0; a < adders + readers; ++a)
        threads.emplace_back([&, a] {
            while (!go.load())
                std::this_thread::yield();
            Clock::time_point due = Clock::now();
            std::mt19937 random{uint32_t(a)};
            for (int i = 0; i < values; ++i) {
                // Capture threads wait for their next frame; so do these, asleep.
                due += std::chrono::microseconds(intervalMicros);
                std::this_thread::sleep_until(due);
                const Clock::time_point t = Clock::now();
                if (a < adders) {
                    const double stamp = (i * adders + a) / 50.0;
                    history.addSMPTEValue(QLNTimeValue(i, 50, false, stamp, uint64_t(stamp * 1e9)));
                } else if (i % 2) {
                    history.timecodeForTimeStamp(double(random() % uint32_t(values)) / 50.0);
                } else {
                    history.timeStampForTimecodeFrameNumber(random() % uint32_t(values));
                }
                times[size_t(a)].push_back(nanosSince(t));
            }
        });
    go = true;
    for (auto& t : threads)
        t.join();
    std::vector<int64_t> all;
    for (auto& t : times)
        all.insert(all.end(), t.begin(), t.end());
    std::printf("figure %s_p99 %.0f ns\n", name, percentile(all, 0.99));
    std::printf("figure %s_p50 %.0f ns\n", name, percentile(all, 0.50));
}

// Nearest entry in a map, the lower of two equally near (as the table answers).
template <class Map> const typename Map::mapped_type* nearest(const Map& m, int64_t q)
{
    auto above = m.lower_bound(q);
    if (above == m.begin())
        return &above->second;
    auto below = std::prev(above);
    if (above == m.end() || q - below->first <= above->first - q)
        return &below->second;
    return &above->second;
}

void frameTable(int64_t entries, int lookups)
{
    struct Entry {
        double timestamp;
        uint64_t hostTime;
        int32_t frameNumber;
        float rate;
    };
    // A day at 50p: runs of frames with a restart (a jump) every few hours.
    std::vector<int64_t> keys;
    keys.reserve(size_t(entries));
    int64_t frame = 1000;
    for (int64_t i = 0; i < entries; ++i) {
        if (i % 900000 == 899999)
            frame += 250000;
        keys.push_back(frame++);
    }
    QLNTimecodeSource table;
    table.setKeepTrackOfTimestamps(true);
    for (size_t i = 0; i < keys.size(); ++i)
        table.addSMPTEValue(QLNTimeValue(int32_t(keys[i]), 50, false, double(i) / 50.0, uint64_t(i)));
    table.frameNumberTableCount(); // folds the last pending entries
    std::map<int64_t, Entry> map;
    for (size_t i = 0; i < keys.size(); ++i)
        map.emplace(keys[i], Entry{double(i) / 50.0, uint64_t(i), int32_t(keys[i]), 50});

    std::mt19937_64 random(11);
    std::vector<uint32_t> queries(static_cast<size_t>(lookups));
    for (auto& q : queries)
        q = uint32_t(random() % uint64_t(frame + 1000));
    double sum = 0;
    Clock::time_point t = Clock::now();
    for (uint32_t q : queries)
        sum += table.timeStampForTimecodeFrameNumber(q);
    const double ours = double(nanosSince(t)) / double(lookups);
    t = Clock::now();
    for (uint32_t q : queries) {
        // The same work as the table's answer: find the entry, make its value, take its stamp.
        const Entry* e = nearest(map, int64_t(q));
        sum -= QLNTimeValue(e->frameNumber, e->rate, false, e->timestamp, e->hostTime).timestamp();
    }
    const double theirs = double(nanosSince(t)) / double(lookups);
    if (std::fabs(sum) > 1e-6 * double(lookups))
        std::fprintf(stderr, "timecode-bench: the table and the map disagree (%g)\n", sum);
    std::printf("figure frame_table_lookup %.1f ns\n", ours);
    std::printf("figure frame_table_entries %lld count\n", (long long)table.frameNumberTableCount());
    std::printf("ratio frame_table_lookup_vs_std_map %.2f\n", ours / theirs);
}

void ltcDecode(double seconds)
{
    const int words = int(seconds * 25);
    const ltctest::Signal signal = ltctest::generate(25, {10, 0, 0, 0}, words);
    std::vector<int16_t> s16 = ltctest::toS16(signal.samples);

    AudioLTCReader reader; // as the session builds it: the table kept
    reader.setKeepTrackOfTimestamps(true);
    reader.initDecoder();
    AudioTimeStamp ts;
    Clock::time_point t = Clock::now();
    for (size_t at = 0; at < s16.size(); at += 128) {
        ts.mSampleTime = double(at + 128);
        ts.mHostTime = uint64_t(at) * 20833;
        reader.decodeBuffer(s16.data() + at, uint32_t(std::min<size_t>(128, s16.size() - at)), ts);
    }
    const double ours = double(nanosSince(t)) * 1e-9;
    // libltc gives a word once the edge after its sync is in: our last but one is its last.
    const QList<QLNTimeValue> ourLast = reader.timecodeStack();

    t = Clock::now();
    const std::vector<ltctest::Decoded> reference = ltctest::decode(s16, 25);
    const double theirs = double(nanosSince(t)) * 1e-9;
    if (ourLast.size() < 2 || reference.empty() ||
        ourLast[ourLast.size() - 2].string() != QString::fromStdString(reference.back().label.text()))
        std::fprintf(stderr, "timecode-bench: the decoders disagree on the last word\n");
    std::printf("figure ltc_realtime_factor %.0f x\n", double(s16.size()) / 48000.0 / ours);
    std::printf("ratio ltc_decode_speed_vs_libltc %.2f\n", theirs / ours);
}

void ltcCallbackAllocations(double seconds)
{
    const ltctest::Signal signal = ltctest::generate(25, {10, 0, 0, 0}, int(seconds * 25));
    AudioLTCReader reader;
    reader.setKeepTrackOfTimestamps(true);
    reader.initDecoder();
    QLNAudioBufferList block(1, 128 * 4, 128);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> hostNow{0};
    std::thread capture([&] { // a 25p input asking for each frame's timecode
        while (!done.load()) {
            reader.timecodeAtMachAbsoluteTime(hostNow.load(), 0, 25, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    long allocations = 0;
    const size_t blocks = signal.samples.size() / 128;
    for (size_t b = 0; b < blocks; ++b) {
        std::copy_n(signal.samples.data() + b * 128, 128, block.channel(0)); // the reader's channel
        AudioTimeStamp ts;
        ts.mSampleTime = double(b * 128);
        ts.mHostTime = uint64_t(double(b + 1) * 128 / 48000 * 1e9);
        block.setTimestamp(ts);
        bench::threadAllocationCount = 0;
        bench::allocationCountingThisThread = true;
        reader.processAudioBufferList(&block);
        bench::allocationCountingThisThread = false;
        allocations += bench::threadAllocationCount;
        hostNow = ts.mHostTime;
        // In real time a block lasts 2.7 ms; a tenth of it keeps the capture thread's pace near.
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    done = true;
    capture.join();
    if (!reader.currentTimeCodeValue())
        std::fprintf(stderr, "timecode-bench: the callback decoded nothing\n");
    std::printf("figure ltc_callback_allocations %ld count\n", allocations);
}

QByteArray buddyPacket(int mode, int h, int m, int sec, int f)
{
    const auto bcd = [](int v) { return char(((v / 10) << 4) | (v % 10)); };
    QByteArray p(16, '\0');
    p[0] = char(mode);
    p[1] = bcd(f);
    p[2] = bcd(sec);
    p[3] = bcd(m);
    p[4] = bcd(h);
    uint8_t sum = 0;
    for (int i = 0; i < 15; ++i)
        sum = uint8_t(sum + uint8_t(p[i]));
    p[15] = char(sum);
    return p;
}

// Each capture request timed on four threads; `feed` runs beside them until they end.
template <class Request, class Feed>
void captureRequests(int requests, const char* name, Request request, Feed feed)
{
    std::atomic<bool> done{false};
    std::thread feeder([&] { feed(done); });
    std::vector<std::vector<int64_t>> times(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            times[size_t(t)].reserve(size_t(requests));
            for (int i = 0; i < requests; ++i) {
                const double now = QLNTimecodeSource::currentAbsoluteTime();
                const auto start = Clock::now();
                const auto value = request(now);
                times[size_t(t)].push_back(nanosSince(start));
                if (!value)
                    std::fprintf(stderr, "timecode-bench: %s answered none\n", name);
                if (i % 64 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    for (auto& t : threads)
        t.join();
    done = true;
    feeder.join();
    std::vector<int64_t> all;
    for (auto& v : times)
        all.insert(all.end(), v.begin(), v.end());
    std::printf("figure %s %.0f ns\n", name, percentile(all, 0.99));
}

void buddyRequests(int requests)
{
    TimecodeBuddyController buddy;
    const double t0 = QLNTimecodeSource::currentAbsoluteTime();
    buddy.receivePacket(buddyPacket(0, 10, 0, 0, 0), 0x7F000001, t0);
    captureRequests(
        requests, "buddy_request_ns",
        [&](double now) { return buddy.timecodeWithFramesPerSecond(25, false, now, now); },
        [&](std::atomic<bool>& done) {
            for (int i = 1; !done; ++i) {
                buddy.receivePacket(buddyPacket(0, 10, 0, (i / 25) % 60, i % 25), 0x7F000001,
                                    QLNTimecodeSource::currentAbsoluteTime());
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
}

void ultraSyncRequests(int requests)
{
    SimulatedTCS::reset();
    SimulatedTCS::setLive(true);
    SimulatedTCS::setFrame(10, 20, 30, 12, 5, 250);
    UltraSyncBlueController source;
    captureRequests(
        requests, "ultrasync_request_ns",
        [&](double now) { return source.timecodeWithFramesPerSecond(30, false, now, now); },
        [](std::atomic<bool>&) {});
}

// A datagram sent on loopback until the source's mode shows it (each packet changes the mode,
// so each one resyncs the origin).
void buddyPacketToOrigin(int packets)
{
    TimecodeBuddyController buddy;
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(probe);
    buddy.setUdpPortNumber(ntohs(a.sin_port));
    if (!buddy.start() || !buddy.udpSocketController()->isBound()) {
        std::fprintf(stderr, "timecode-bench: no UDP port\n");
        return;
    }
    const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<int64_t> times;
    for (int i = 0; i < packets; ++i) {
        const int mode = i % 2 ? 5 : 0;
        const QByteArray p = buddyPacket(mode, 10, 0, 0, 0);
        const auto start = Clock::now();
        ::sendto(out, p.constData(), size_t(p.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        while (buddy.frameRateMode() != uint64_t(mode)) {
            if (nanosSince(start) > 1000000000) {
                std::fprintf(stderr, "timecode-bench: a packet was lost\n");
                break;
            }
        }
        times.push_back(nanosSince(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(out);
    buddy.stop();
    std::printf("figure buddy_packet_to_history_us_p99 %.1f us\n", percentile(times, 0.99) / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    std::string values = "20000", interval = "20", entries = "4500000", lookups = "2000000", seconds = "60",
                requests = "200000", packets = "2000";
    if (const int status = bench::parseOptions(
            argc, argv,
            "The timecode history under eight adders and two readers, the frame-number table against "
            "std::map, the LTC decoder against libltc, the LTC callback's allocations, the network and "
            "Bluetooth sources' capture requests and a network packet's road to the origin.",
            {{"--values", "N", "values each history thread adds or looks up", &values},
             {"--interval-us", "US", "pause between one thread's calls", &interval},
             {"--entries", "N", "entries of the frame-number table", &entries},
             {"--lookups", "N", "table lookups timed", &lookups},
             {"--seconds", "S", "seconds of LTC decoded and fed to the callback", &seconds},
             {"--requests", "N", "capture requests each of four threads makes of a source", &requests},
             {"--packets", "N", "Buddy packets sent on loopback", &packets}});
        status >= 0)
        return status;
    historyAddLookup(std::stoi(values), std::stoi(interval), 8, 2, "history_add_lookup");
    // The same calls from one thread: what a call costs without waiting for the lock.
    historyAddLookup(std::stoi(values), std::stoi(interval), 1, 0, "history_add_one_thread");
    frameTable(std::stoll(entries), std::stoi(lookups));
    ltcDecode(std::stod(seconds));
    ltcCallbackAllocations(std::min(std::stod(seconds), 20.0));
    buddyRequests(std::stoi(requests));
    ultraSyncRequests(std::stoi(requests));
    buddyPacketToOrigin(std::stoi(packets));
    return 0;
}
