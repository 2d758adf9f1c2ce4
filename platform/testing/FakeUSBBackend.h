/*
 * Stands in for USB hardware by keeping one shared State per attached device, which the test side
 * fills and inspects while opened handles act on it. push() queues chunks that bulkRead() takes in
 * order, setFailures() makes calls return chosen codes, and control requests and writes are
 * recorded for later queries. m_lock guards the two device maps and each State has its own lock;
 * where both are held, m_lock is taken first. attach() and detach() call devicesChanged() only
 * after releasing m_lock, so a listener may call enumerate() or open() straight away.
 */
#pragma once
// A scripted USB backend for tests: devices are attached and removed by the test, each bulk read
// of the in pipe answers the next chunk the test pushed (or times out), and every control request
// and bulk write is recorded with the time it was made. Thread-safe; changes reach the notifier as
// the system's hot-plug events would.
#include <QByteArray>
#include <QList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/usb/USBBackend.h"

class FakeUSBBackend : public USBBackend
{
public:
    static constexpr int kNoDevice = -4; // LIBUSB_ERROR_NO_DEVICE
    // No method here returns this by itself; it shows up only when a test puts it into Failures.
    static constexpr int kIOError = -1;

    struct ControlRequest {
        uint8_t requestType, request;
        uint16_t value, index;
        bool operator==(const ControlRequest& o) const
        {
            // All four fields count, so whole recorded lists can be compared with expected ones.
            return requestType == o.requestType && request == o.request && value == o.value &&
                   index == o.index;
        }
    };
    struct Write {
        uint8_t endpoint;
        QByteArray bytes;
        std::chrono::steady_clock::time_point at;
    };
    // Failures to script, each a result code (0: none).
    struct Failures {
        int open = 0;
        int openInterface = 0;
        int controlRequest = 0; // for the request number failControlRequestNumber
        // The default matches no request, since request numbers are 0 to 255. With controlRequest
        // set to -1 and this to 3, only request 3 fails, while others succeed and are recorded.
        int failControlRequestNumber = -1;
        int read = 0;
        int write = 0;
    };

    bool hasHotplug() const override { return true; }

    // A USB-to-serial bridge: one vendor interface with a bulk in pipe 0x81 and out pipe 0x02.
    static std::vector<USBInterfaceDescription> serialBridgeInterfaces()
    {
        USBInterfaceDescription d;
        d.interfaceClass = 255;
        d.interfaceSubClass = 255;
        // Bit 7 of an endpoint address marks the in direction, so 0x81 is in endpoint 1 and 0x02
        // is out endpoint 2.
        d.pipes = {{0x81, USBPipeProperties::In, USBPipeProperties::Bulk, 64},
                   {0x02, USBPipeProperties::Out, USBPipeProperties::Bulk, 64}};
        return {d};
    }

    void attach(const USBDeviceInfo& info,
                std::vector<USBInterfaceDescription> interfaces = serialBridgeInterfaces())
    {
        {
            std::lock_guard lock(m_lock);
            // Attaching an identifier again starts with empty records and no failures. Handles
            // opened earlier stay bound to the old State, which the identifier no longer reaches.
            auto state = std::make_shared<State>();
            state->info = info;
            state->interfaces = std::move(interfaces);
            m_devices[info.identifier] = state;
            m_known[info.identifier] = state;
        }
        devicesChanged();
    }
    void detach(const QString& identifier)
    {
        {
            std::lock_guard lock(m_lock);
            auto it = m_devices.find(identifier);
            if (it == m_devices.end())
                return;
            // Copied before the erase, which invalidates the iterator.
            const std::shared_ptr<State> state = it->second;
            m_devices.erase(it);
            std::lock_guard deviceLock(state->lock);
            state->gone = true;
            // Ends a bulkRead() that is waiting, so it reports kNoDevice at once instead of
            // sitting out its timeout.
            state->wake.notify_all();
            *m_removedHandles += state->handles.load();
        }
        devicesChanged();
    }
    // The next bulk read answers these bytes (of a device attached under this identifier, also
    // after it was removed: its records stay).
    void push(const QString& identifier, const QByteArray& chunk)
    {
        // After a removal the chunk is queued but not delivered, because bulkRead() checks for the
        // removal first.
        if (auto s = find(identifier)) {
            std::lock_guard lock(s->lock);
            s->chunks.push_back(chunk);
            s->wake.notify_all();
        }
    }
    void setFailures(const QString& identifier, const Failures& failures)
    {
        if (auto s = find(identifier)) {
            std::lock_guard lock(s->lock);
            // Replaces the whole set, so passing a default Failures clears all of them. A read
            // already waiting is not woken and notices the change only when its wait ends.
            s->failures = failures;
        }
    }
    QList<ControlRequest> controlRequests(const QString& identifier) const
    {
        auto s = find(identifier);
        if (!s)
            return {};
        std::lock_guard lock(s->lock);
        return s->controls;
    }
    QList<Write> writes(const QString& identifier) const
    {
        auto s = find(identifier);
        if (!s)
            return {};
        std::lock_guard lock(s->lock);
        // Copies of their own: the read loop goes on appending to the list.
        QList<Write> copy;
        for (const Write& w : s->writes)
            copy.append({w.endpoint, QByteArray(w.bytes.constData(), w.bytes.size()), w.at});
        return copy;
    }
    // The written bytes, one message per write.
    QList<QByteArray> writtenBytes(const QString& identifier) const
    {
        QList<QByteArray> list;
        for (const Write& w : writes(identifier))
            list << w.bytes;
        return list;
    }
    int openHandles(const QString& identifier) const
    {
        auto s = find(identifier);
        return s ? s->handles.load() : 0;
    }
    int openInterfaces(const QString& identifier) const
    {
        auto s = find(identifier);
        return s ? s->claimed.load() : 0;
    }
    // Closes of an interface number the device had not open (a caller's mix-up of devices).
    int unclaimedCloses(const QString& identifier) const
    {
        auto s = find(identifier);
        return s ? s->unclaimedCloses.load() : 0;
    }
    // Counts calls to bulkRead(), including those that time out or fail.
    int reads(const QString& identifier) const
    {
        auto s = find(identifier);
        return s ? s->reads.load() : 0;
    }
    // Handles still open on devices that were removed (each must end up closed).
    int handlesOfRemovedDevices() const { return m_removedHandles->load(); }
    // Waits until every pushed chunk was read.
    bool waitUntilRead(const QString& identifier, int timeoutMs = 5000) const
    {
        auto s = find(identifier);
        if (!s)
            return false;
        std::unique_lock lock(s->lock);
        // True at once if nothing is queued. bulkRead() holds the lock until its copy is done, so
        // on success the bytes are in the reader's buffer, though the reader may not have handled
        // them yet. Chunks left on a removed device make this run into the timeout.
        return s->drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return s->chunks.empty(); });
    }

    std::vector<USBDeviceInfo> enumerate() override
    {
        std::lock_guard lock(m_lock);
        std::vector<USBDeviceInfo> list;
        // Only attached devices, in identifier order. The info is read without the device's lock
        // because it does not change once attach() has stored the State.
        for (const auto& [id, s] : m_devices)
            list.push_back(s->info);
        return list;
    }
    std::unique_ptr<USBDeviceHandle> open(const USBDeviceInfo& device, int* result) override
    {
        std::shared_ptr<State> s;
        {
            std::lock_guard lock(m_lock);
            // Searches the attached devices rather than using find(), which would also return
            // removed ones.
            auto it = m_devices.find(device.identifier);
            s = it == m_devices.end() ? nullptr : it->second;
        }
        int r = s ? 0 : kNoDevice;
        if (s) {
            // m_lock is already released here, so the two locks are not nested.
            std::lock_guard lock(s->lock);
            r = s->failures.open;
        }
        // Set on success too, to 0; callers may pass null.
        if (result)
            *result = r;
        if (r)
            return nullptr;
        return std::make_unique<Handle>(s, m_removedHandles);
    }

    static USBDeviceInfo device(const QString& identifier, uint16_t vendor, uint16_t product)
    {
        USBDeviceInfo info;
        info.identifier = identifier;
        info.vendorID = vendor;
        info.productID = product;
        return info;
    }

private:
    // Everything one device remembers, shared by the maps and its handles so that it lasts as long
    // as the last of them. info and interfaces are fixed before the State becomes visible and need
    // no lock; the atomics can be read without it; the remaining fields are guarded by lock.
    struct State {
        USBDeviceInfo info;
        std::vector<USBInterfaceDescription> interfaces;
        mutable std::mutex lock;
        // Signals a new chunk or the removal to bulkRead(); drained signals the opposite way, to
        // waitUntilRead(), when the queue runs empty.
        std::condition_variable wake;
        mutable std::condition_variable drained;
        std::deque<QByteArray> chunks;
        QList<ControlRequest> controls;
        QList<Write> writes;
        Failures failures;
        bool gone = false;
        // A multiset because two handles may each open the same interface number.
        std::multiset<int> claimedNumbers; // of this device's open handles
        std::atomic<int> handles{0}, claimed{0}, reads{0}, unclaimedCloses{0};
    };

    class Handle : public USBDeviceHandle
    {
    public:
        Handle(std::shared_ptr<State> s, std::shared_ptr<std::atomic<int>> removed)
            : m_s(std::move(s)), m_removed(std::move(removed))
        {
            ++m_s->handles;
        }
        ~Handle() override
        {
            --m_s->handles;
            std::lock_guard lock(m_s->lock);
            if (m_s->gone)
                --*m_removed;
        }
        std::vector<USBInterfaceDescription> interfaces() override { return m_s->interfaces; }
        int openInterface(int number) override
        {
            std::lock_guard lock(m_s->lock);
            if (m_s->gone)
                return kNoDevice;
            if (m_s->failures.openInterface)
                return m_s->failures.openInterface;
            ++m_s->claimed;
            // The number is not checked against the interface list. Claims belong to the device
            // and destroying a handle does not release them, so an interface left open stays
            // visible in openInterfaces().
            m_s->claimedNumbers.insert(number);
            return 0;
        }
        // Works on a removed device as well, so claims can still be given back after detach().
        void closeInterface(int number) override
        {
            std::lock_guard lock(m_s->lock);
            const auto it = m_s->claimedNumbers.find(number);
            if (it == m_s->claimedNumbers.end()) {
                ++m_s->unclaimedCloses;
                return;
            }
            // Erasing by iterator drops a single claim: with 0 claimed twice, one remains. Erasing
            // by value would drop both.
            m_s->claimedNumbers.erase(it);
            --m_s->claimed;
        }
        int controlRequest(uint8_t type, uint8_t request, uint16_t value, uint16_t index) override
        {
            std::lock_guard lock(m_s->lock);
            if (m_s->gone)
                return kNoDevice;
            // A refused request is not recorded, so controlRequests() lists only those that
            // succeeded.
            if (m_s->failures.controlRequest && m_s->failures.failControlRequestNumber == request)
                return m_s->failures.controlRequest;
            m_s->controls.append({type, request, value, index});
            return 0;
        }
        int bulkRead(uint8_t, uint8_t* buffer, size_t size, int timeoutMs) override
        {
            std::unique_lock lock(m_s->lock);
            // Counted before the wait, so a test can see that a read has begun.
            ++m_s->reads;
            // The wait releases the lock, which lets push() and detach() in. The predicate also
            // catches a chunk queued before the call, which then returns without waiting.
            m_s->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_s->gone || !m_s->chunks.empty(); });
            if (m_s->gone)
                return kNoDevice;
            // Checked after the wait, so with an empty queue a scripted failure arrives only once
            // the timeout has passed. Chunks stay queued for later reads.
            if (m_s->failures.read)
                return m_s->failures.read;
            if (m_s->chunks.empty())
                return kTimeout;
            // Copied out first, since pop_front() destroys the element.
            const QByteArray chunk = m_s->chunks.front();
            m_s->chunks.pop_front();
            if (m_s->chunks.empty())
                m_s->drained.notify_all();
            // One call consumes one chunk, whatever the buffer size: a 100-byte chunk read into 64
            // bytes returns 64 and the other 36 are dropped. An empty chunk returns 0, which
            // differs from kTimeout.
            const size_t n = std::min(size, size_t(chunk.size()));
            std::memcpy(buffer, chunk.constData(), n);
            return int(n);
        }
        int bulkWrite(uint8_t endpoint, const uint8_t* data, size_t size, int) override
        {
            std::lock_guard lock(m_s->lock);
            if (m_s->gone)
                return kNoDevice;
            if (m_s->failures.write)
                return m_s->failures.write;
            // Copies the bytes, so the caller may reuse its buffer after the call. The timeout is
            // ignored because the write finishes at once and in full.
            m_s->writes.append({endpoint, QByteArray(reinterpret_cast<const char*>(data), int(size)),
                                std::chrono::steady_clock::now()});
            return int(size);
        }

    private:
        std::shared_ptr<State> m_s;
        std::shared_ptr<std::atomic<int>> m_removed;
    };

    // Looks among the known devices, so records can still be read after detach(). Gives null for
    // an identifier that was never attached. The returned pointer keeps the State alive once
    // m_lock is released.
    std::shared_ptr<State> find(const QString& identifier) const
    {
        std::lock_guard lock(m_lock);
        auto it = m_known.find(identifier);
        return it == m_known.end() ? nullptr : it->second;
    }

    mutable std::mutex m_lock;
    std::map<QString, std::shared_ptr<State>> m_devices; // attached
    std::map<QString, std::shared_ptr<State>> m_known;   // the latest of each identifier
    // Held jointly with the handles, so one that outlives the backend still has a valid counter.
    std::shared_ptr<std::atomic<int>> m_removedHandles = std::make_shared<std::atomic<int>>(0);
};
