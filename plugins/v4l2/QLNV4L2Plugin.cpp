/*
 * Finds the video capture nodes in a folder and presents them as the inputs of a single device.
 * searchCards has captureNodes probe the nodes, builds an input for each usable one and tells the
 * delegate the outcome. m_lock guards the delegate and the device, and is released before the
 * delegate is called. A search that finds nothing leaves no device behind, so it can be repeated;
 * once a device exists, further searches return without a report.
 */
#include "QLNV4L2Plugin.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/version.h>
}

#include "QLNV4L2Input.h"

QLNV4L2Plugin::QLNV4L2Plugin() = default;
QLNV4L2Plugin::~QLNV4L2Plugin()
{
    // Inputs are shared objects that others may still hold, so their captures are ended here
    // rather than left to their destructors.
    stop();
}

QString QLNV4L2Plugin::apiVersionString() const
{
    return QStringLiteral(LIBAVFORMAT_IDENT);
}

QString QLNV4L2Plugin::deviceFolder()
{
    // Read at each search, so a change of the variable takes effect in a running process.
    return qEnvironmentVariableIsSet("VANTREL_V4L2_DEVICE_DIR")
               ? qEnvironmentVariable("VANTREL_V4L2_DEVICE_DIR")
               : QStringLiteral("/dev");
}

QList<QLNV4L2Plugin::Node> QLNV4L2Plugin::captureNodes(const QString& folder, QStringList* reasons)
{
    QList<Node> nodes;
    static const QRegularExpression videoNode(QStringLiteral("^video[0-9]+$"));
    // Device nodes are special files, which QDir lists only with the System flag. Files lets plain
    // files through as well; the query below turns those away with a reason.
    QStringList names = QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    names = names.filter(videoNode);
    // video2 before video10.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.mid(5).toInt() < b.mid(5).toInt(); });
    if (names.isEmpty()) {
        reasons->append(QStringLiteral("no video device node (%1/video*)").arg(folder));
        return nodes;
    }
    for (const QString& name : names) {
        const QString path = QDir(folder).filePath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            reasons->append(
                QStringLiteral("%1: cannot open (%2)").arg(path, QString::fromLocal8Bit(strerror(errno))));
            continue;
        }
        v4l2_capability cap{};
        const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        // Saved at once because close may overwrite errno.
        const int queryError = errno;
        ::close(fd);
        if (!queried) {
            reasons->append(QStringLiteral("%1: not a V4L2 device (%2)")
                                .arg(path, QString::fromLocal8Bit(strerror(queryError))));
            continue;
        }
        // A driver may describe the whole device in capabilities and this node in device_caps. A
        // camera's metadata node can thus show the capture flag in the first but not in the
        // second, which is why the second wins when present.
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        // The video4linux2 input reads single-planar capture nodes only.
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
            reasons->append(QStringLiteral("%1: not a video capture node").arg(path));
            continue;
        }
        nodes.append({path, QString::fromUtf8(reinterpret_cast<const char*>(cap.card)),
                      QString::fromUtf8(reinterpret_cast<const char*>(cap.bus_info))});
    }
    return nodes;
}

void QLNV4L2Plugin::setDelegate(QLNDeviceControllerDelegate* delegate)
{
    // searchCards copies the pointer and calls it after unlocking, so a delegate must stay alive
    // until a running search has returned, even if it is replaced here meanwhile.
    std::lock_guard g(m_lock);
    m_delegate = delegate;
}

QList<QLNDeviceRef> QLNV4L2Plugin::devices() const
{
    std::lock_guard g(m_lock);
    return m_device ? QList<QLNDeviceRef>{m_device} : QList<QLNDeviceRef>{};
}

void QLNV4L2Plugin::searchCards()
{
    QLNDeviceControllerDelegate* d = nullptr;
    QLNDeviceRef device;
    QString message;
    {
        std::lock_guard g(m_lock);
        d = m_delegate;
        if (m_device)
            return; // found once; hot-plugged cameras need a new search session
        QStringList reasons;
        const QList<Node> nodes = captureNodes(deviceFolder(), &reasons);
        if (nodes.isEmpty()) {
            message =
                QStringLiteral("V4L2: no capture device found: %1").arg(reasons.join(QStringLiteral("; ")));
        } else {
            QList<QLNVideoInputRef> inputs;
            QStringList ids;
            for (const Node& node : nodes) {
                // The bus address names the device across launches; two nodes of one device
                // (rare for capture) keep apart by their node.
                QString id = QStringLiteral("v4l2:") + (node.busInfo.isEmpty() ? node.path : node.busInfo);
                // With two nodes on bus "usb-1", the first gets "v4l2:usb-1" and the second
                // "v4l2:usb-1:/dev/video2".
                if (ids.contains(id))
                    id += QLatin1Char(':') + node.path;
                ids << id;
                QString name = node.card.isEmpty() ? QFileInfo(node.path).fileName() : node.card;
                QStringList names;
                for (const QLNVideoInputRef& i : inputs)
                    names << i->name();
                // The first of two cameras called "Cam" keeps its name; the other becomes "Cam
                // (video2)".
                if (names.contains(name))
                    name += QStringLiteral(" (%1)").arg(QFileInfo(node.path).fileName());
                inputs.append(std::make_shared<QLNV4L2Input>(name, id, node.path));
            }
            m_device =
                std::make_shared<QLNDevice>(QStringLiteral("V4L2"), QStringLiteral("v4l2"), kDeviceType);
            m_device->setInputs(inputs);
            device = m_device;
            message = QStringLiteral("V4L2: %1 capture device(s)").arg(inputs.size());
        }
    }
    // The lock is free by now, so the delegate may call devices() or setDelegate, which would
    // deadlock on m_lock otherwise.
    if (!d)
        return;
    d->logMessage(message, device ? 2 : 1, false);
    if (device)
        d->deviceAppeared(device);
}

bool QLNV4L2Plugin::stop()
{
    // devices() returns a copy, so m_lock is not held while the captures stop. The device itself
    // stays listed afterwards.
    for (const QLNDeviceRef& device : devices())
        for (const QLNVideoInputRef& input : device->inputs())
            input->stopCaptureWithReason(QStringLiteral("plug-in stopped"));
    return true;
}
