/*
 * Turns raw HID reports into delegate calls by comparing each report with the last one kept, so
 * only differences are announced. The HID manager's signals drive everything: a matched device is
 * classified, connected and opened, and its reports then pass a type and length check before being
 * decoded. Connection news is queued, while ring, jog and button changes are delivered
 * synchronously during decoding.
 */
#include "control/surfaces/ContourShuttleController.h"

#include <QMetaObject>

ContourShuttleController::ContourShuttleController(std::shared_ptr<HIDBackend> backend, QObject* parent)
    : QObject(parent), m_hidManager(std::make_unique<HIDManager>(std::move(backend)))
{
    m_hidManager->setDeviceMatching(
        {{kVendorID, kShuttleProProductID}, {kVendorID, kShuttleXpressProductID}});
    // Connected before open(), so a device announced while opening is not missed.
    connect(m_hidManager.get(), &HIDManager::deviceMatched, this, &ContourShuttleController::deviceAdded);
    connect(m_hidManager.get(), &HIDManager::deviceRemoved, this, &ContourShuttleController::deviceRemoved);
    QString error;
    if (!m_hidManager->open(&error))
        qWarning().noquote() << QStringLiteral("IOHIDManagerOpen Error: %1").arg(error);
}

ContourShuttleController::~ContourShuttleController()
{
    // Cleared first, so a removal signalled while the manager is torn down reaches no delegate.
    m_delegate = nullptr;
    m_hidManager.reset();
}

QString ContourShuttleController::productName() const
{
    switch (m_shuttleType) {
    case 1:
        return QStringLiteral("Contour Shuttle Pro v1");
    case 2:
        return QStringLiteral("Contour Shuttle Pro v2");
    case 3:
        return QStringLiteral("Contour Shuttle Xpress");
    default:
        return QStringLiteral("Contour Shuttle");
    }
}

void ContourShuttleController::deviceAdded(HIDDevice* device)
{
    const qint64 version = device->integerProperty(QStringLiteral("VersionNumber"));
    const qint64 product = device->integerProperty(QStringLiteral("ProductID"));
    // For the Pro, version 0x1FF gives type 1 and 0x200 gives type 2.
    if (product == kShuttleXpressProductID)
        m_shuttleType = 3;
    else if (product == kShuttleProProductID)
        m_shuttleType = version < 0x200 ? 1 : 2;
    m_hidInputDevice = device;
    // Unique, so matching the same device again does not deliver its reports twice.
    connect(device, &HIDDevice::inputReport, this, &ContourShuttleController::inputReport,
            Qt::UniqueConnection);
    // A longer buffer than the report, so that a report of another length is seen and dropped.
    QString error;
    if (!device->open(kReportLength + 3, &error))
        qWarning().noquote()
            << QStringLiteral("Contour Shuttle: cannot open %1: %2").arg(device->info().path, error);
    // The delegate is looked up on delivery, so one set after the constructor returns can still
    // hear of a device found during it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_delegate)
                m_delegate->shuttleConnected(this);
        },
        Qt::QueuedConnection);
}

void ContourShuttleController::deviceRemoved(HIDDevice* device)
{
    disconnect(device, nullptr, this, nullptr);
    // A repeated removal sends no second disconnect notice.
    if (!m_hidInputDevice)
        return;
    m_hidInputDevice = nullptr;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_delegate)
                m_delegate->shuttleDisconnected(this);
        },
        Qt::QueuedConnection);
}

void ContourShuttleController::inputReport(HIDReportType type, quint32 reportID, const QByteArray& report)
{
    // Already on the main thread, in the order the device sent them.
    if (type != HIDReportType::Input || reportID != 0)
        return;
    processHIDReportWithData(report);
}

void ContourShuttleController::processHIDReportWithData(const QByteArray& report)
{
    if (report.size() != kReportLength)
        return;
    const auto* r = reinterpret_cast<const uint8_t*>(report.constData());
    if (r[0] != m_lastReport[0]) {
        // The byte is signed: 0xF9 (249) becomes -7.
        if (m_delegate)
            m_delegate->shuttleShuttleDidChangeValueTo(qint32(int8_t(r[0])));
        m_lastReport[0] = r[0];
    }
    if (r[1] != m_lastReport[1]) {
        const uint8_t now = r[1], before = m_lastReport[1];
        qint32 step;
        // The counter wraps, so 0 to 255 is a step of -1 and 255 to 0 a step of +1, while 254 to
        // 255 stays +1.
        if (now > before)
            step = (now == 255 && before != 254) ? -1 : 1;
        else
            step = (now == 0 && before == 255) ? 1 : -1;
        if (m_delegate)
            m_delegate->shuttleJogWheelDidChangeValueBy(step);
        if (m_delegate)
            m_delegate->shuttleJogWheelDidChangeValueTo(now);
        // Stored after the calls, so jogWheelValue() read inside them still gives the previous
        // count.
        m_lastReport[1] = now;
    }
    for (int byte = 3; byte <= 4; ++byte) {
        if (r[byte] == m_lastReport[byte])
            continue;
        // Byte 3 covers buttons 3 to 10 and byte 4 covers 11 to 18: byte 4 going from 0x00 to 0x05
        // presses 11 and 13.
        const int first = byte == 3 ? 3 : 11;
        for (int bit = 0; bit < 8; ++bit) {
            const int was = (m_lastReport[byte] >> bit) & 1, is = (r[byte] >> bit) & 1;
            if (was != is && m_delegate)
                m_delegate->shuttleButton(first + bit, is);
        }
        // Kept even without a delegate, so one set later gets no stale changes.
        m_lastReport[byte] = r[byte];
    }
}
