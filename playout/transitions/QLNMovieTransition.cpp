/*
 * Carries a movie's URL and premultiply flag through the dictionary, JSON and key-value forms, and
 * leaves the shared keys to QLNTransition. The masking flag is not written out: both readers
 * derive it from type(), so the base part has to be read first. URL access goes through m_lock,
 * while checkForMissingClip() tests the file on the calling thread and hands the outcome to the
 * main thread.
 */
#include "playout/transitions/QLNMovieTransition.h"

#include <QFileInfo>
#include <QJsonValue>
#include <QPointer>

#include "platform/foundation/Dispatch.h"

QLNTransitionRef QLNMovieTransition::makeEmpty() const
{
    return std::make_shared<QLNMovieTransition>();
}

QUrl QLNMovieTransition::URL() const
{
    std::lock_guard l(m_lock);
    return m_URL;
}

void QLNMovieTransition::setURL(const QUrl& url)
{
    std::lock_guard l(m_lock);
    m_URL = url;
}

void QLNMovieTransition::setShouldPremultiplyByAlpha(bool premultiply)
{
    const bool old = m_shouldPremultiplyByAlpha;
    m_shouldPremultiplyByAlpha = premultiply;
    emitChange(QStringLiteral("shouldPremultiplyByAlpha"), old, premultiply);
}

void QLNMovieTransition::readDictionary(const QVariantMap& d, QStringList& missing)
{
    // The base class has already read transitionType by now; a layer or shader type is reported as
    // missing here, since neither says how the movie is used.
    if (type() == QLNTransitionTypeMaskingMovie)
        m_isMaskingMovie = true;
    else if (type() == QLNTransitionTypeAlphaMovie)
        m_isMaskingMovie = false;
    else
        missing << QStringLiteral("transitionType");
    const QVariant path = d.value(QStringLiteral("TransitionFilePath"));
    const QVariant url = d.value(QStringLiteral("TransitionFileURL"));
    // A string path wins over a URL value; when neither has the right type, the error names
    // TransitionFileURL.
    if (transitionform::isString(path))
        setURL(QUrl::fromLocalFile(path.toString()));
    else if (url.typeId() == QMetaType::QUrl)
        setURL(url.toUrl());
    else
        missing << QStringLiteral("TransitionFileURL");
    const QVariant premultiply = d.value(QStringLiteral("ShouldPremultiplyByAlpha"));
    if (transitionform::isNumber(premultiply))
        m_shouldPremultiplyByAlpha = premultiply.toBool();
    else
        missing << QStringLiteral("ShouldPremultiplyByAlpha");
}

QVariantMap QLNMovieTransition::dictionaryRepresentation() const
{
    QVariantMap d = QLNTransition::dictionaryRepresentation();
    const QString path = movieFilePath();
    if (!path.isEmpty())
        d.insert(QStringLiteral("TransitionFilePath"), path);
    d.insert(QStringLiteral("ShouldPremultiplyByAlpha"), m_shouldPremultiplyByAlpha);
    return d;
}

void QLNMovieTransition::updateWithJSONDictionary(const QJsonObject& json)
{
    QLNTransition::updateWithJSONDictionary(json);
    // The masking flag follows from the type, as in the dictionary form.
    m_isMaskingMovie = type() == QLNTransitionTypeMaskingMovie;
    if (json.value(u"path").isString())
        setURL(QUrl::fromLocalFile(json.value(u"path").toString()));
    // Only a JSON boolean counts: 1 is ignored here, while the dictionary form takes it as true.
    if (json.value(u"should_premultiply_by_alpha").isBool())
        m_shouldPremultiplyByAlpha = json.value(u"should_premultiply_by_alpha").toBool();
}

QJsonObject QLNMovieTransition::JSONDictionary() const
{
    QJsonObject j = QLNTransition::JSONDictionary();
    const QString path = movieFilePath();
    if (!URL().isEmpty())
        j.insert(u"path", path);
    j.insert(u"should_premultiply_by_alpha", m_shouldPremultiplyByAlpha);
    return j;
}

QVariant QLNMovieTransition::valueForKey(const QString& key) const
{
    if (key == u"shouldPremultiplyByAlpha")
        return m_shouldPremultiplyByAlpha;
    return QLNTransition::valueForKey(key);
}

void QLNMovieTransition::setValueForKey(const QString& key, const QVariant& value)
{
    // Goes through the setter, so the change is emitted, unlike in the readers above, which write
    // the field directly.
    if (key == u"shouldPremultiplyByAlpha")
        setShouldPremultiplyByAlpha(value.toBool());
    else
        QLNTransition::setValueForKey(key, value);
}

void QLNMovieTransition::checkForMissingClip()
{
    const QString path = movieFilePath();
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // A folder exists but is no file, so it gets the "not readable" warning.
    const bool readable = info.isFile() && info.isReadable();
    QString warning;
    if (!readable)
        warning = info.exists() ? QStringLiteral("Transition file is not readable at: '%1'").arg(path)
                                : QStringLiteral("Transition file does not exist at: '%1'").arg(path);
    // The block does not own the transition, which may be gone before it runs; QPointer then reads
    // null and the result is dropped.
    QPointer<QLNMovieTransition> self(this);
    dispatch::main()->async([self, warning, readable] {
        if (!self)
            return;
        // A null warning, for a readable file, clears one left by an earlier check.
        self->setWarning(warning, true);
        self->setOnline(readable);
    });
}
