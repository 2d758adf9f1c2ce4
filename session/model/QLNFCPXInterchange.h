#pragma once
// The interchange models a session's FCPXML export builds (subsystem 10 implements the assets,
// the multicam clip and the event, which writes the document; the plain values are here).
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/devices/QLNTimeValue.h"

class VideoFormat
{
public:
    virtual ~VideoFormat() = default;
    double framesPerSecond() const { return m_fps; }
    void setFramesPerSecond(double fps) { m_fps = fps; }
    int64_t width() const { return m_width; }
    void setWidth(int64_t w) { m_width = w; }
    int64_t height() const { return m_height; }
    void setHeight(int64_t h) { m_height = h; }
    bool dropFrame() const { return m_drop; }
    void setDropFrame(bool drop) { m_drop = drop; }
    bool anamorphic() const { return m_anamorphic; }
    void setAnamorphic(bool a) { m_anamorphic = a; }
    // 1 progressive, 2 interlaced.
    int fieldsOrder() const { return m_fieldsOrder; }
    void setFieldsOrder(int order) { m_fieldsOrder = order; }
    // Derive the rate type and the format name from the fields above.
    virtual void updateRateType() {}
    virtual void updateFFVideoFormat() {}

private:
    double m_fps = 0;
    int64_t m_width = 0;
    int64_t m_height = 0;
    bool m_drop = false;
    bool m_anamorphic = false;
    int m_fieldsOrder = 1;
};
using VideoFormatRef = std::shared_ptr<VideoFormat>;

class FCPXAsset
{
public:
    virtual ~FCPXAsset() = default;
    virtual QUrl url() const = 0;
    virtual QString name() const = 0;
    virtual QString uniqueID() const = 0;
    virtual void setUniqueID(const QString& id) = 0;
    virtual QString multicamAngleID() const = 0;
    virtual void setMulticamAngleID(const QString& id) = 0;
    virtual void setExportWithMarkers(bool markers) = 0;
    // Reads the media's facts; calls the completion once, on any thread.
    virtual void loadAssetInfoWithCompletionHandler(std::function<void()> completion) = 0;
    // Names of the facts that could not be read.
    virtual QStringList assetMissingInfos() const = 0;
    virtual QString fileURLString() const = 0;
    virtual std::optional<QLNTimeValue> startTimecode() const = 0;
    virtual VideoFormatRef videoFormat() const = 0;
};
using FCPXAssetRef = std::shared_ptr<FCPXAsset>;

struct FCPXKeyword {
    QString name;
    std::optional<QLNTimeValue> startTimeCode;
    std::optional<QLNTimeValue> endTimeCode;
};

struct FCPXMarker {
    QString name;
    std::optional<QLNTimeValue> startTimecode;
    VideoFormatRef videoFormat;
    bool todo = false;
};

class FCPXMulticam
{
public:
    virtual ~FCPXMulticam() = default;
    virtual QList<FCPXAssetRef> assets() const = 0;
    virtual void addKeyword(const FCPXKeyword& keyword) = 0;
};
using FCPXMulticamRef = std::shared_ptr<FCPXMulticam>;

struct FCPXMulticamItem {
    FCPXMulticamRef multicam;
    QLNTimeValue startTimecode;
    QLNTimeValue endTimecode;
    QString videoAngleID;
    QString audioAngleID;
    double rate = 1.0;
};

struct FCPXAssetItem {
    FCPXAssetRef asset;
    QLNTimeValue startTimecode;
    QLNTimeValue endTimecode;
    VideoFormatRef overriddenVideoFormat;
    double rate = 1.0;
};

// One sequence per playlist: its items in order, multicam or asset ones.
class FCPXSequence
{
public:
    FCPXSequence(QString name, QString uniqueID, VideoFormatRef format, QString renderFormat)
        : m_name(std::move(name)), m_uniqueID(std::move(uniqueID)), m_format(std::move(format)),
          m_renderFormat(std::move(renderFormat))
    {
    }
    struct Item {
        std::optional<FCPXMulticamItem> multicamItem;
        std::optional<FCPXAssetItem> assetItem;
    };
    void addMulticamItem(const FCPXMulticamItem& item) { m_items.append({item, std::nullopt}); }
    void addAssetItem(const FCPXAssetItem& item) { m_items.append({std::nullopt, item}); }
    QString name() const { return m_name; }
    QString uniqueID() const { return m_uniqueID; }
    VideoFormatRef videoFormat() const { return m_format; }
    QString renderFormat() const { return m_renderFormat; }
    QList<Item> items() const { return m_items; }

private:
    QString m_name;
    QString m_uniqueID;
    VideoFormatRef m_format;
    QString m_renderFormat;
    QList<Item> m_items;
};
using FCPXSequenceRef = std::shared_ptr<FCPXSequence>;

class FCPXEvent
{
public:
    virtual ~FCPXEvent() = default;
    virtual void setName(const QString& name) = 0;
    virtual void setUniqueID(const QString& id) = 0;
    virtual void addFCXPAsset(const FCPXAssetRef& asset) = 0;
    virtual FCPXMulticamRef addMulticamWithFCPXAssets(const QList<FCPXAssetRef>& assets,
                                                      const QString& multicamDisplayName,
                                                      const QString& uniqueID,
                                                      std::optional<QLNTimeValue> overriddenStartTimecode,
                                                      std::optional<QLNTimeValue> overriddenEndTimecode) = 0;
    virtual void addMarker(const FCPXMarker& marker) = 0;
    virtual void addSequence(const FCPXSequenceRef& sequence) = 0;
    // The FCPXML document, pretty printed; empty when it cannot be made.
    virtual QByteArray FCPXDocument() const = 0;
};
using FCPXEventRef = std::shared_ptr<FCPXEvent>;

// Makes the models (subsystem 10 installs its own through the session's factory).
class FCPXInterchange
{
public:
    virtual ~FCPXInterchange() = default;
    virtual FCPXAssetRef createAssetWithURL(const QUrl& url) = 0;
    virtual FCPXEventRef createEvent() = 0;
};

// Opening a document in the editor. There is no such editor here: the stand-in notes the call.
class FinalCutProXUtility
{
public:
    virtual ~FinalCutProXUtility() = default;
    virtual bool openXMLDocumentWithFinalCutProX(const QUrl& url);
    QList<QUrl> openedDocuments() const;

private:
    mutable QMutex m_lock;
    QList<QUrl> m_opened;
};
