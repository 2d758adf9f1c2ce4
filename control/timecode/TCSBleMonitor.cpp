#include "control/timecode/TCSBleMonitor.h"

#include "platform/foundation/UserDefaults.h"

#include <QTimer>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <set>

namespace
{

std::mutex& monitorLock()
{
    static std::mutex m;
    return m;
}

std::set<const void*>& liveMonitors()
{
    static std::set<const void*> monitors;
    return monitors;
}

TCSBleMonitor::HostClock& hostClock()
{
    static TCSBleMonitor::HostClock clock;
    return clock;
}

TCSBleMonitor::SystemLogSink& monitorLogSink()
{
    static TCSBleMonitor::SystemLogSink sink;
    return sink;
}

UserDefaults*& defaultDefaults()
{
    static UserDefaults* defaults = nullptr;
    return defaults;
}

struct LibraryTables {
    QStringList characteristics;
    QMap<QString, uint32_t> idsByUuid;
    QString service;
};

// Built from the library's strings by every monitor's initialiser.
LibraryTables& tables()
{
    static LibraryTables t;
    return t;
}

QByteArray littleEndian(uint64_t value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

} // namespace

PeripheralInfo::PeripheralInfo(BlePeripheralRef peripheral)
    : cbPeripheral(std::move(peripheral)),
      m_workspace((TCSBlePeripheral_SizeOf() + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1)
{
}

void PeripheralInfo::startTcsPeripheral(uint32_t handle, void* hostData)
{
    TCSBlePeripheral_Init(workspace(), handle, hostData);
}

std::optional<QString> PeripheralInfo::cxticForId(uint32_t id) const
{
    std::lock_guard g(monitorLock());
    if (id >= uint32_t(tables().characteristics.size()))
        return std::nullopt;
    const QString uuid = tables().characteristics.at(int(id));
    if (!cxticsByUuid.contains(uuid))
        return std::nullopt;
    return uuid;
}

// The host table's entries.
struct TCSBleMonitor::Callbacks {
    static const char* getConnectName(void* hostData)
    {
        TCSBleMonitor* m = live(hostData);
        if (!m || !m->m_delegate)
            return "";
        m->m_connectName = m->m_delegate->getBleConnectName().toUtf8();
        return m->m_connectName.constData();
    }
    static void setPairingUiState(int32_t state, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData); m && m->m_delegate)
            m->m_delegate->setPairingUiStateTo(state);
    }
    static void connectStateDidChange(int32_t state, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData); m && m->m_delegate)
            m->m_delegate->connectStateDidChangeTo(state);
    }
    static void connectPeripheral(uint32_t handle, void* hostData)
    {
        TCSBleMonitor* m = live(hostData);
        PeripheralInfo* info = m ? m->known(handle) : nullptr;
        if (info && m->m_centralManager)
            m->m_centralManager->connectPeripheral(info->cbPeripheral);
    }
    static void cancelConnection(uint32_t handle, void* hostData)
    {
        TCSBleMonitor* m = live(hostData);
        PeripheralInfo* info = m ? m->known(handle) : nullptr;
        if (info && m->m_centralManager)
            m->m_centralManager->cancelPeripheralConnection(info->cbPeripheral);
    }
    static bool isConnected(uint32_t handle, void* hostData)
    {
        TCSBleMonitor* m = live(hostData);
        PeripheralInfo* info = m ? m->known(handle) : nullptr;
        return info && info->cbPeripheral->state() == BlePeripheralState::Connected;
    }
    static void nothing() {}
    static void write8(uint32_t handle, uint32_t id, uint32_t value, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData))
            m->write(handle, id, littleEndian(value, 1));
    }
    static void write16(uint32_t handle, uint32_t id, uint32_t value, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData))
            m->write(handle, id, littleEndian(value, 2));
    }
    static void write32(uint32_t handle, uint32_t id, uint32_t value, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData))
            m->write(handle, id, littleEndian(value, 4));
    }
    static void write64(uint32_t handle, uint32_t id, uint64_t value, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData))
            m->write(handle, id, littleEndian(value, 8));
    }
    static void writeBytes(uint32_t handle, uint32_t id, const uint8_t* bytes, uint8_t length, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData); m && (bytes || length == 0))
            m->write(handle, id, QByteArray(reinterpret_cast<const char*>(bytes), length));
    }
    static void writeString(uint32_t handle, uint32_t id, const char* text, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData); m && text)
            m->write(handle, id, QByteArray(text));
    }
    static void readCharacteristic(uint32_t handle, uint32_t id, void* hostData)
    {
        TCSBleMonitor* m = live(hostData);
        PeripheralInfo* info = nullptr;
        if (const auto uuid = m ? m->knownCharacteristic(handle, id, &info) : std::nullopt)
            info->cbPeripheral->readValue(*uuid);
    }
    static uint64_t currentNanoseconds() { return TCSBleMonitor::hostNanoseconds(); }
    static void setNotify(uint32_t handle, uint32_t id, uint8_t on, void* hostData)
    {
        TCSBleMonitor* m = live(hostData);
        PeripheralInfo* info = nullptr;
        if (const auto uuid = m ? m->knownCharacteristic(handle, id, &info) : std::nullopt)
            info->cbPeripheral->setNotifyValue(on != 0, *uuid);
    }
    static void storeBcid(uint32_t bcid, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData)) {
            m->m_singleStoredBcid = bcid;
            m->m_defaults->setValue(TCSBleMonitorBcidKey, qulonglong(bcid));
        }
    }
    static void storeCcid(uint32_t ccid, void* hostData)
    {
        if (TCSBleMonitor* m = live(hostData)) {
            m->m_singleStoredCcid = ccid;
            m->m_defaults->setValue(TCSBleMonitorCcidKey, qulonglong(ccid));
        }
    }
    static void storeDeviceName(const char* name, void* hostData)
    {
        TCSBleMonitor* m = live(hostData);
        if (!m || !name)
            return;
        const QString text = QString::fromUtf8(name);
        if (text == m->m_singleStoredDeviceName)
            return;
        m->m_singleStoredDeviceName = text;
        m->m_defaults->setValue(TCSBleMonitorDeviceNameKey, text);
    }
    static uint32_t random()
    {
        static std::mutex lock;
        static std::mt19937 generator{std::random_device{}()};
        std::lock_guard g(lock);
        return std::uniform_int_distribution<uint32_t>(1, 0xFFFFFFFEu)(generator);
    }
    static void forEachPeripheral(bool (*function)(void* workspace), void* hostData)
    {
        TCSBleMonitor* m = live(hostData);
        if (!m || !function)
            return;
        for (auto& [handle, info] : m->m_peripheralsByHandle)
            if (function(info->workspace()))
                return;
    }
    static void log(const char* message, int32_t level)
    {
        systemLog(QString::asprintf("TCS - Blue: Host Log: [%d]TCS: %s\n", level, message ? message : ""));
    }
};

const TCSHost& TCSBleMonitor::hostTable()
{
    using C = Callbacks;
    static const TCSHost table{
        C::getConnectName,
        C::setPairingUiState,
        C::connectStateDidChange,
        C::connectPeripheral,
        C::cancelConnection,
        C::isConnected,
        C::nothing,
        C::write8,
        C::write16,
        C::write32,
        C::write64,
        C::writeBytes,
        C::writeString,
        C::readCharacteristic,
        C::currentNanoseconds,
        C::setNotify,
        C::nothing,
        C::nothing,
        C::storeBcid,
        C::storeCcid,
        C::storeDeviceName,
        C::random,
        C::nothing,
        C::nothing,
        C::nothing,
        C::nothing,
        C::nothing,
        C::forEachPeripheral,
        C::log,
        C::nothing,
    };
    return table;
}

TCSBleMonitor::TCSBleMonitor(TCSBleMonitorDelegate* delegate, UserDefaults* defaults) : m_delegate(delegate)
{
    {
        std::lock_guard g(monitorLock());
        LibraryTables& t = tables();
        t.characteristics.clear();
        t.idsByUuid.clear();
        for (uint32_t id = 0; id < 12; ++id) {
            const char* uuid = TCSBleManager_StringForCxticId(id);
            t.characteristics << QString::fromLatin1(uuid ? uuid : "").toLower();
            t.idsByUuid.insert(t.characteristics.back(), id);
        }
        const char* service = TCSBleManager_StringForServiceId();
        t.service = QString::fromLatin1(service ? service : "").toLower();
        if (!defaults)
            defaults = defaultDefaults();
        liveMonitors().insert(this);
    }
    m_defaults = defaults ? defaults : &UserDefaults::standardUserDefaults();
    m_singleStoredBcid = uint32_t(m_defaults->value(TCSBleMonitorBcidKey).toULongLong());
    m_singleStoredCcid = uint32_t(m_defaults->value(TCSBleMonitorCcidKey).toULongLong());
    const QVariant name = m_defaults->value(TCSBleMonitorDeviceNameKey);
    m_singleStoredDeviceName = name.isValid() ? name.toString() : QStringLiteral("no device");
    start();
}

TCSBleMonitor::~TCSBleMonitor()
{
    // No library callback reaches this monitor from here on, and the tick ends with the timer.
    {
        std::lock_guard g(monitorLock());
        liveMonitors().erase(this);
    }
    m_oneSecondTimer.reset();
    for (auto& [handle, info] : m_peripheralsByHandle)
        info->cbPeripheral->setDelegate(nullptr);
}

void TCSBleMonitor::start()
{
    TCSBleManager_Init(&hostTable(), m_singleStoredBcid, m_singleStoredCcid, this);
    m_oneSecondTimer = std::make_unique<QTimer>();
    m_oneSecondTimer->setInterval(1000);
    QObject::connect(m_oneSecondTimer.get(), &QTimer::timeout, [this] { processTick(); });
    m_oneSecondTimer->start();
}

bool TCSBleMonitor::isTicking() const
{
    return m_oneSecondTimer && m_oneSecondTimer->isActive();
}

TCSBleMonitor* TCSBleMonitor::live(void* hostData)
{
    std::lock_guard g(monitorLock());
    return liveMonitors().count(hostData) ? static_cast<TCSBleMonitor*>(hostData) : nullptr;
}

uint64_t TCSBleMonitor::hostNanoseconds()
{
    {
        std::lock_guard g(monitorLock());
        if (hostClock())
            return hostClock()();
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

TCSBleMonitor::HostClock TCSBleMonitor::setHostClock(HostClock clock)
{
    std::lock_guard g(monitorLock());
    HostClock previous = std::move(hostClock());
    hostClock() = std::move(clock);
    return previous;
}

TCSBleMonitor::SystemLogSink TCSBleMonitor::setSystemLogSink(SystemLogSink sink)
{
    std::lock_guard g(monitorLock());
    SystemLogSink previous = std::move(monitorLogSink());
    monitorLogSink() = std::move(sink);
    return previous;
}

UserDefaults* TCSBleMonitor::setDefaultUserDefaults(UserDefaults* defaults)
{
    std::lock_guard g(monitorLock());
    UserDefaults* previous = defaultDefaults();
    defaultDefaults() = defaults;
    return previous;
}

void TCSBleMonitor::systemLog(const QString& line)
{
    SystemLogSink sink;
    {
        std::lock_guard g(monitorLock());
        sink = monitorLogSink();
    }
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "%s", line.toLocal8Bit().constData());
}

QStringList TCSBleMonitor::characteristicUuids()
{
    std::lock_guard g(monitorLock());
    return tables().characteristics;
}

QString TCSBleMonitor::serviceUuid()
{
    std::lock_guard g(monitorLock());
    return tables().service;
}

PeripheralInfo* TCSBleMonitor::known(uint32_t handle) const
{
    const auto it = m_peripheralsByHandle.find(handle);
    return it == m_peripheralsByHandle.end() ? nullptr : it->second.get();
}

std::optional<QString> TCSBleMonitor::knownCharacteristic(uint32_t handle, uint32_t id,
                                                          PeripheralInfo** info) const
{
    PeripheralInfo* p = known(handle);
    if (!p)
        return std::nullopt;
    const auto uuid = p->cxticForId(id);
    if (uuid)
        *info = p;
    return uuid;
}

void TCSBleMonitor::write(uint32_t handle, uint32_t id, const QByteArray& bytes)
{
    PeripheralInfo* info = nullptr;
    if (const auto uuid = knownCharacteristic(handle, id, &info))
        info->cbPeripheral->writeValueWithResponse(bytes, *uuid);
}

PeripheralInfo* TCSBleMonitor::peripheralInfoFor(const BlePeripheral& peripheral) const
{
    const auto it = m_handlesByUuid.constFind(peripheral.identifier());
    return it == m_handlesByUuid.cend() ? nullptr : known(it.value());
}

bool TCSBleMonitor::isManagingPeripheral(const BlePeripheral& peripheral) const
{
    return m_handlesByUuid.contains(peripheral.identifier());
}

void TCSBleMonitor::processTick()
{
    const uint64_t now = hostNanoseconds();
    bool forgot = false;
    for (auto it = m_peripheralsByHandle.begin(); it != m_peripheralsByHandle.end();) {
        PeripheralInfo& info = *it->second;
        const BlePeripheralState state = info.cbPeripheral->state();
        if (state == BlePeripheralState::Connected) {
            info.lastSeen = now;
        } else if (now > info.lastSeen && now - info.lastSeen > m_forgetPeriod) {
            if (state != BlePeripheralState::Disconnected && m_centralManager)
                m_centralManager->cancelPeripheralConnection(info.cbPeripheral);
            info.cbPeripheral->setDelegate(nullptr);
            it = m_peripheralsByHandle.erase(it);
            forgot = true;
            continue;
        }
        ++it;
    }
    if (forgot && m_delegate)
        m_delegate->numberOfKnownDevicesDidChangeTo(m_peripheralsByHandle.size());
    TCSBleManager_OneSecondTick();
}

void TCSBleMonitor::appCentralManagerDidUpdateState(BleCentral& central)
{
    m_centralManager = &central;
    if (central.state() == BleManagerState::PoweredOn)
        central.scanForPeripheralsWithServices({serviceUuid()}, true);
}

bool TCSBleMonitor::appCentralManagerDidDiscoverPeripheral(const BlePeripheralRef& peripheral,
                                                           const QStringList& services)
{
    const QString service = serviceUuid();
    bool advertises = false;
    for (const QString& s : services)
        advertises = advertises || s.toLower() == service;
    if (!advertises || !peripheral)
        return false;
    const uint64_t now = hostNanoseconds();
    if (PeripheralInfo* info = peripheralInfoFor(*peripheral)) {
        info->lastSeen = now;
        return true;
    }
    systemLog(QStringLiteral("TCS - Blue: Found new TCS peripheral\n"));
    auto info = std::make_unique<PeripheralInfo>(peripheral);
    info->lastSeen = now;
    const uint32_t handle = m_nextHandle;
    PeripheralInfo* raw = info.get();
    m_handlesByUuid.insert(peripheral->identifier(), handle);
    m_peripheralsByHandle[handle] = std::move(info);
    if (m_delegate)
        m_delegate->numberOfKnownDevicesDidChangeTo(m_peripheralsByHandle.size());
    peripheral->setDelegate(this);
    raw->startTcsPeripheral(handle, this);
    ++m_nextHandle;
    return true;
}

void TCSBleMonitor::appCentralManagerDidConnect(const BlePeripheralRef& peripheral)
{
    if (peripheral && peripheralInfoFor(*peripheral))
        peripheral->discoverServices({serviceUuid()});
}

void TCSBleMonitor::appCentralManagerDidDisconnectPeripheral(const BlePeripheralRef& peripheral)
{
    if (PeripheralInfo* info = peripheral ? peripheralInfoFor(*peripheral) : nullptr)
        TCSBlePeripheral_DidDisconnect(info->workspace());
    else
        systemLog(QStringLiteral("TCS - Blue: Warning: TCS did disconnect unknown peripheral"));
}

void TCSBleMonitor::appCentralManagerDidFailToConnectPeripheral(const BlePeripheralRef& peripheral)
{
    if (PeripheralInfo* info = peripheral ? peripheralInfoFor(*peripheral) : nullptr)
        TCSBlePeripheral_DidFailToConnect(info->workspace());
    else
        systemLog(QStringLiteral("TCS - Blue: Error: TCS did fail to connect unknown peripheral"));
}

void TCSBleMonitor::peripheralDidDiscoverServices(BlePeripheral& peripheral, const QString& error)
{
    if (!error.isEmpty()) {
        systemLog(QStringLiteral("TCS - Blue: Error: TCS didDiscoverServices error: %1").arg(error));
        return;
    }
    PeripheralInfo* info = peripheralInfoFor(peripheral);
    if (!info) {
        systemLog(QStringLiteral("TCS - Blue: Warning: TCS did discover services for unknown peripheral\n"));
        return;
    }
    const QString service = serviceUuid();
    for (const QString& s : peripheral.services()) {
        if (s.toLower() == service) {
            info->service = s;
            peripheral.discoverCharacteristics(characteristicUuids(), s);
            return;
        }
    }
}

void TCSBleMonitor::peripheralDidDiscoverCharacteristics(BlePeripheral& peripheral,
                                                         const QString& serviceUuid,
                                                         const std::optional<QStringList>& characteristics,
                                                         const QString& error)
{
    if (!error.isEmpty()) {
        systemLog(
            QStringLiteral("TCS - Blue: Error: TCS did discover characteristics error: %1\n").arg(error));
        return;
    }
    PeripheralInfo* info = peripheralInfoFor(peripheral);
    if (info && serviceUuid.toLower() != info->service.toLower()) {
        systemLog(QStringLiteral("TCS - Blue: Error: TCS did discover characteristics for wrong service\n"));
        return;
    }
    if (!info) {
        systemLog(
            QStringLiteral("TCS - Blue: Warning: TCS did discover characteristics for unknown peripheral\n"));
        return;
    }
    if (!characteristics)
        return;
    const QStringList ours = characteristicUuids();
    for (const QString& c : *characteristics) {
        const QString uuid = c.toLower();
        if (ours.contains(uuid)) {
            if (!info->cxticsByUuid.contains(uuid))
                info->cxticsByUuid << uuid;
        } else {
            systemLog(QStringLiteral("TCS - Blue: Warning: TCS did discover unknown characteristic\n"));
        }
    }
    if (info->cxticsByUuid.size() < 12)
        systemLog(
            QStringLiteral("TCS - Blue: Warning: TCS peripheral missing one or more characteristics\n"));
    TCSBlePeripheral_DidConnect(info->workspace());
}

void TCSBleMonitor::peripheralDidUpdateValue(BlePeripheral& peripheral, const QString& characteristicUuid,
                                             const QByteArray& value, const QString& error)
{
    PeripheralInfo* info = peripheralInfoFor(peripheral);
    if (!info)
        return;
    if (!error.isEmpty()) {
        TCSBlePeripheral_DidFailToReadValue(info->workspace());
        return;
    }
    uint32_t id;
    {
        std::lock_guard g(monitorLock());
        const auto it = tables().idsByUuid.constFind(characteristicUuid.toLower());
        if (it == tables().idsByUuid.cend())
            return;
        id = it.value();
    }
    // The library takes an 8-bit length: a longer value would reach it cut to its length modulo 256.
    if (value.size() > 255) {
        systemLog(
            QStringLiteral("TCS - Blue: Error: value of %1 bytes refused (at most 255)\n").arg(value.size()));
        return;
    }
    TCSBlePeripheral_DidUpdateValue(info->workspace(), id, uint8_t(value.size()),
                                    reinterpret_cast<const uint8_t*>(value.constData()), hostNanoseconds());
}

void TCSBleMonitor::peripheralDidWriteValue(BlePeripheral& peripheral, const QString&, const QString& error)
{
    if (!error.isEmpty())
        systemLog(QStringLiteral("TCS - Blue: Error: TCS did write value error\n"));
    PeripheralInfo* info = peripheralInfoFor(peripheral);
    if (!info)
        return;
    if (!error.isEmpty())
        TCSBlePeripheral_DidFailToWriteValue(info->workspace());
    else
        TCSBlePeripheral_DidWriteValue(info->workspace());
}
