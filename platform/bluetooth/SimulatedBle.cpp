/*
 * Scripts a Bluetooth LE central and its peripherals without a radio. Requests change state or
 * record the call at once, but their answers are queued on the central and reach the delegates
 * when runPendingEvents() is called, so a callback does not run inside the request that caused it.
 * A peripheral has to be advertised or connected first, since that gives it the central whose
 * queue it posts to. The lock covers the installed central and the factory, not the events or
 * peripheral state.
 */
#include "platform/bluetooth/SimulatedBle.h"

#include <mutex>

namespace
{

// Not recursive: hold it around installedCentral() and centralFactory(), and don't call install()
// or installed() meanwhile.
std::mutex& centralLock()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<SimulatedBleCentral>& installedCentral()
{
    static std::shared_ptr<SimulatedBleCentral> central;
    return central;
}

BleCentralFactory& centralFactory()
{
    static BleCentralFactory factory = nullptr;
    return factory;
}

} // namespace

BleCentralRef makeBleCentral()
{
    // An installed central wins over the factory and is shared by its callers. The factory is
    // copied and called after the lock is released, so it may itself use functions that take the
    // lock.
    BleCentralFactory factory;
    {
        std::lock_guard g(centralLock());
        if (installedCentral())
            return installedCentral();
        factory = centralFactory();
    }
    if (factory)
        return factory();
    // No radio here: a central without peripherals.
    return std::make_shared<SimulatedBleCentral>();
}

void setBleCentralFactory(BleCentralFactory factory)
{
    std::lock_guard g(centralLock());
    centralFactory() = factory;
}

SimulatedBlePeripheral::SimulatedBlePeripheral(const QString& identifier,
                                               const QStringList& advertisedServices)
    : m_identifier(identifier), m_advertised(advertisedServices)
{
}

void SimulatedBlePeripheral::addService(const QString& serviceUuid, const QStringList& characteristicUuids)
{
    m_table[serviceUuid] = characteristicUuids;
}

void SimulatedBlePeripheral::post(std::function<void()> event)
{
    // Without a central the event is dropped and the delegate hears nothing.
    if (m_central)
        m_central->post(std::move(event));
}

void SimulatedBlePeripheral::discoverServices(const QStringList& serviceUuids)
{
    // The captured reference keeps the peripheral alive while the event waits. The delegate is
    // looked up at delivery, so one set or cleared in between counts.
    auto self = shared_from_this();
    post([self, serviceUuids] {
        self->m_discoveredServices.clear();
        for (auto it = self->m_table.cbegin(); it != self->m_table.cend(); ++it)
            if (serviceUuids.isEmpty() || serviceUuids.contains(it.key()))
                self->m_discoveredServices << it.key();
        if (self->m_delegate)
            self->m_delegate->peripheralDidDiscoverServices(*self, QString());
    });
}

void SimulatedBlePeripheral::discoverCharacteristics(const QStringList& characteristicUuids,
                                                     const QString& serviceUuid)
{
    auto self = shared_from_this();
    post([self, characteristicUuids, serviceUuid] {
        QStringList found;
        // An empty filter matches everything. An unknown service gives an empty list without an
        // error; a service with x and y, asked for y and z, gives y.
        for (const QString& c : self->m_table.value(serviceUuid))
            if (characteristicUuids.isEmpty() || characteristicUuids.contains(c))
                found << c;
        if (self->m_delegate)
            self->m_delegate->peripheralDidDiscoverCharacteristics(*self, serviceUuid, found, QString());
    });
}

void SimulatedBlePeripheral::readValue(const QString& characteristicUuid)
{
    m_reads << characteristicUuid;
    auto self = shared_from_this();
    post([self, characteristicUuid] {
        if (!self->m_delegate)
            return;
        // The value is looked up at delivery, so one set after the call is still seen; a
        // characteristic without a value answers with an error.
        if (!self->m_readValues.contains(characteristicUuid))
            self->m_delegate->peripheralDidUpdateValue(*self, characteristicUuid, {},
                                                       QStringLiteral("read failed"));
        else
            self->m_delegate->peripheralDidUpdateValue(
                *self, characteristicUuid, self->m_readValues.value(characteristicUuid), QString());
    });
}

void SimulatedBlePeripheral::writeValueWithResponse(const QByteArray& value,
                                                    const QString& characteristicUuid)
{
    // Each entry in m_failWrites fails one write: a UUID listed twice fails the next two. Failed
    // writes are not recorded in m_writes.
    const bool fails = m_failWrites.removeOne(characteristicUuid);
    if (!fails)
        m_writes << Write{characteristicUuid, value};
    auto self = shared_from_this();
    post([self, characteristicUuid, fails] {
        if (self->m_delegate)
            self->m_delegate->peripheralDidWriteValue(*self, characteristicUuid,
                                                      fails ? QStringLiteral("write failed") : QString());
    });
}

void SimulatedBlePeripheral::setNotifyValue(bool on, const QString& characteristicUuid)
{
    // Removing first keeps a UUID listed once however often it is enabled.
    m_notifying.removeAll(characteristicUuid);
    if (on)
        m_notifying << characteristicUuid;
}

void SimulatedBlePeripheral::sendValue(const QString& characteristicUuid, const QByteArray& value)
{
    // Checked when sending, not at delivery: a value queued before a disconnect still arrives.
    if (!isNotifying(characteristicUuid) || m_state != BlePeripheralState::Connected)
        return;
    auto self = shared_from_this();
    post([self, characteristicUuid, value] {
        if (self->m_delegate)
            self->m_delegate->peripheralDidUpdateValue(*self, characteristicUuid, value, QString());
    });
}

SimulatedBleCentral::SimulatedBleCentral() = default;
SimulatedBleCentral::~SimulatedBleCentral() = default;

std::shared_ptr<SimulatedBleCentral> SimulatedBleCentral::installed()
{
    std::lock_guard g(centralLock());
    return installedCentral();
}

void SimulatedBleCentral::install(std::shared_ptr<SimulatedBleCentral> central)
{
    std::lock_guard g(centralLock());
    installedCentral() = std::move(central);
}

void SimulatedBleCentral::setDelegate(BleCentralDelegate* delegate)
{
    m_delegate = delegate;
    // A new delegate is told the state without waiting for a change. It may be cleared before the
    // event runs, hence the second check.
    if (delegate)
        post([this] {
            if (m_delegate)
                m_delegate->centralManagerDidUpdateState(*this);
        });
}

void SimulatedBleCentral::setState(BleManagerState state)
{
    m_state = state;
    // Losing power ends the scan, and its return doesn't resume it; a new scan request is needed.
    if (state != BleManagerState::PoweredOn)
        m_scanning = false;
    post([this] {
        if (m_delegate)
            m_delegate->centralManagerDidUpdateState(*this);
    });
}

void SimulatedBleCentral::scanForPeripheralsWithServices(const QStringList& serviceUuids,
                                                         bool allowDuplicates)
{
    // A request made while not powered on is not remembered for later.
    m_scanning = m_state == BleManagerState::PoweredOn;
    m_scannedServices = serviceUuids;
    m_allowDuplicates = allowDuplicates;
}

void SimulatedBleCentral::advertise(const SimulatedBlePeripheralRef& peripheral, int rssi)
{
    peripheral->m_central = this;
    post([this, peripheral, rssi] {
        // Scanning is tested at delivery, so stopping the scan also silences advertisements still
        // queued.
        if (m_scanning && m_delegate)
            m_delegate->centralManagerDidDiscoverPeripheral(*this, peripheral,
                                                            peripheral->advertisedServices(), rssi);
    });
}

void SimulatedBleCentral::connectPeripheral(const BlePeripheralRef& peripheral)
{
    auto p = std::dynamic_pointer_cast<SimulatedBlePeripheral>(peripheral);
    if (!p)
        return;
    p->m_central = this;
    ++p->m_connects;
    // The flag is used up by this call and its value captured, so a later connect doesn't inherit
    // the failure.
    const bool fails = m_failNextConnect;
    m_failNextConnect = false;
    p->m_state = fails ? BlePeripheralState::Disconnected : BlePeripheralState::Connecting;
    post([this, p, fails] {
        if (!m_delegate)
            return;
        if (fails) {
            m_delegate->centralManagerDidFailToConnectPeripheral(*this, p,
                                                                 QStringLiteral("connection failed"));
            return;
        }
        // A cancel sets Disconnected before this event runs; the delegate then gets the disconnect
        // event and no connect.
        if (p->m_state != BlePeripheralState::Connecting)
            return; // cancelled meanwhile
        p->m_state = BlePeripheralState::Connected;
        m_delegate->centralManagerDidConnectPeripheral(*this, p);
    });
}

void SimulatedBleCentral::cancelPeripheralConnection(const BlePeripheralRef& peripheral)
{
    auto p = std::dynamic_pointer_cast<SimulatedBlePeripheral>(peripheral);
    if (!p)
        return;
    ++p->m_cancels;
    // A pending connect counts as up, so cancelling it is reported too; cancelling an idle
    // peripheral adds to m_cancels but posts nothing.
    const bool wasUp = p->m_state != BlePeripheralState::Disconnected;
    p->m_state = BlePeripheralState::Disconnected;
    p->m_notifying.clear();
    if (wasUp)
        post([this, p] {
            if (m_delegate)
                m_delegate->centralManagerDidDisconnectPeripheral(*this, p, QString());
        });
}

void SimulatedBleCentral::dropConnection(const SimulatedBlePeripheralRef& peripheral)
{
    // Counts in m_cancels and reports an empty error, just as a cancel does.
    cancelPeripheralConnection(peripheral);
}

size_t SimulatedBleCentral::runPendingEvents()
{
    size_t count = 0;
    // Events may post more; a bound keeps a runaway script from spinning for ever.
    while (!m_events.empty() && count < 100000) {
        // Taken off the queue before it runs, because the event may post more or call this method
        // again. Follow-ups count too: a connect whose callback calls discoverServices() returns
        // 2.
        auto event = std::move(m_events.front());
        m_events.pop_front();
        event();
        ++count;
    }
    return count;
}
