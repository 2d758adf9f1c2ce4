#pragma once
// How the output changes from item A (outgoing) to item B (incoming): the kind, the length and
// the two mix points, in seconds from the transition's start, at which A stops being shown and
// B starts. Layer, movie and shader transitions are the subclasses. Each is kept in three forms:
// a property-list dictionary (the item dictionary's start transition and the transition list
// files), an XML element and the REST API's JSON dictionary.
//
// Threads: strings, the warning, the URL and the thumbnail are read and written whole under the
// object's lock; numbers and flags are plain fields of the thread that owns the model. Setters
// of observed properties emit valueChanged with the old and new value on the setting thread.
#include <QByteArray>
#include <QDomElement>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>

inline const QString TransitionMixPointDidChangeNotification = QStringLiteral("TransitionMixPointDidChange");
inline const QString TransitionWarningDidChangeNotification = QStringLiteral("TransitionWarningDidChange");
inline const QString QLNDefaultTransitionDurationKey = QStringLiteral("defaultTransitionDuration");

enum QLNTransitionType : uint32_t {
    QLNTransitionTypeLayer = 0,
    QLNTransitionTypeAlphaMovie = 1,
    QLNTransitionTypeMaskingMovie = 2,
    QLNTransitionTypeShader = 3,
    QLNTransitionTypeUnknown = 4,
};

class QLNTransition;
using QLNTransitionRef = std::shared_ptr<QLNTransition>;

class QLNTransition : public QObject
{
    Q_OBJECT
public:
    QLNTransition();
    QLNTransition(const QString& uniqueID, const QString& displayName, uint32_t type, double duration,
                  double itemAEndOffset, double itemBStartOffset);
    ~QLNTransition() override;

    // --- forms ---
    // Reads the dictionary form into this object. False with *error ("Value for key: %@ is
    // missing or invalid" or "Some required values are missing for keys: %@") when a required
    // key is missing or of the wrong kind; the caller then drops the object.
    bool initWithDictionary(const QVariantMap& dictionary, QString* error);
    virtual QVariantMap dictionaryRepresentation() const;
    // The XML form carries the base fields only.
    void initWithXMLElement(const QDomElement& element);
    QDomElement XMLElement(QDomDocument& document) const;
    void initWithJSONDictionary(const QJsonObject& json) { updateWithJSONDictionary(json); }
    virtual void updateWithJSONDictionary(const QJsonObject& json);
    virtual QJsonObject JSONDictionary() const;
    // A layer (0), movie (1, 2) or shader (3) transition read from "type"; none for another type.
    static QLNTransitionRef transitionWithJSONDictionary(const QJsonObject& json);

    static QString stringFromTransitionType(uint32_t type);
    static uint32_t transitionTypeFromString(const QString& string);

    // A new object of the same class read back from the dictionary form.
    QLNTransitionRef copy() const;

    // --- fields ---
    uint32_t type() const { return m_type; }
    void setType(uint32_t type) { m_type = type; }
    QString uniqueID() const;
    void setUniqueID(const QString& uniqueID);
    QString name() const;
    void setName(const QString& name);
    double itemAEndOffset() const { return m_itemAEndOffset; }
    void setItemAEndOffset(double seconds) { setItemAEndOffset(seconds, false); }
    void setItemAEndOffset(double seconds, bool postChangeNotification);
    double itemBStartOffset() const { return m_itemBStartOffset; }
    void setItemBStartOffset(double seconds) { setItemBStartOffset(seconds, false); }
    void setItemBStartOffset(double seconds, bool postChangeNotification);
    double duration() const { return m_duration; }
    void setDuration(double seconds);
    // With updateOffsets the mix points are first scaled by new ÷ old duration; from a duration
    // of 0 or less there is nothing to scale from and they stay.
    void setDuration(double seconds, bool updateOffsets);
    bool isUserTransition() const { return m_isUserTransition; }
    void setIsUserTransition(bool user) { m_isUserTransition = user; }
    bool show() const { return m_show; }
    void setShow(bool show);
    bool online() const { return m_online; }
    void setOnline(bool online) { m_online = online; }
    QString warning() const;
    void setWarning(const QString& warning) { setWarning(warning, false); }
    // Nothing when the warning is unchanged (a null and an empty warning are different).
    void setWarning(const QString& warning, bool postChangeNotification);
    virtual bool isDurationEditable() const;

    // --- pictures ---
    // The stored picture, else the application picture "TR_<uniqueID>" (kept once found).
    QImage thumbnail() const;
    QByteArray thumbnailAsData() const;
    // Keeps the bytes and the picture made from them; unreadable bytes keep the previous picture.
    void setThumbnailAsData(const QByteArray& data);
    void setThumbnailFromBase64String(const QString& base64);
    // JPEG at quality 50 over black.
    void setCGImageRef(const QImage& image);
    static QImage transitionIcon();
    static QString queuePlayerTypeString() { return QStringLiteral("Transition"); }

    // --- undo vocabulary ---
    static QStringList keysForValuesToObserveForUndo();
    static QString presentablePropertyNameForKey(const QString& key);
    static bool isPresentablePropertyWithName(const QString&, const QString&) { return false; }
    // Reads an observed property by key (for undo); invalid for a key the class does not have.
    virtual QVariant valueForKey(const QString& key) const;
    // Sets an observed property by key; an invalid value clears it.
    virtual void setValueForKey(const QString& key, const QVariant& value);

    // An application picture by name from resources/images (PNG), null when absent.
    static QImage applicationImageNamed(const QString& name);

signals:
    void valueChanged(const QString& key, const QVariant& oldValue, const QVariant& newValue);

protected:
    // A fresh object of the concrete class for copy().
    virtual QLNTransitionRef makeEmpty() const;
    // The subclass's own keys, read after the base; missing ones are appended to `missing`.
    virtual void readDictionary(const QVariantMap& dictionary, QStringList& missing);
    void emitChange(const QString& key, const QVariant& oldValue, const QVariant& newValue)
    {
        emit valueChanged(key, oldValue, newValue);
    }
    mutable std::mutex m_lock; // guards the whole values below

private:
    void readBaseDictionary(const QVariantMap& dictionary, QStringList& missing);
    QString m_uniqueID;
    QString m_name;
    QString m_warning;
    mutable QImage m_thumbnail;
    mutable bool m_thumbnailLookedUp = false;
    QByteArray m_thumbnailData;

    uint32_t m_type = QLNTransitionTypeUnknown;
    double m_itemAEndOffset = 1.0;
    double m_itemBStartOffset = 0.0;
    double m_duration = 1.0;
    bool m_isUserTransition = false;
    bool m_show = true;
    bool m_online = true;
};

// Dictionary helpers shared by the subclasses.
namespace transitionform
{
// A number (booleans count, as the platform's numbers hold them).
bool isNumber(const QVariant& v);
bool isString(const QVariant& v);
} // namespace transitionform
