#pragma once
// A movie played over the change: drawn over the two items with its alpha ("alphaMovie") or used
// as the mask between them ("maskingMovie").
#include <QUrl>

#include "playout/transitions/QLNTransition.h"

class QLNMovieTransition : public QLNTransition
{
    Q_OBJECT
public:
    QLNMovieTransition() = default;

    bool isMaskingMovie() const { return m_isMaskingMovie; }
    void setIsMaskingMovie(bool masking) { m_isMaskingMovie = masking; }
    bool shouldPremultiplyByAlpha() const { return m_shouldPremultiplyByAlpha; }
    void setShouldPremultiplyByAlpha(bool premultiply);
    QUrl URL() const;
    void setURL(const QUrl& url);
    // The URL's path, empty without one.
    QString movieFilePath() const { return URL().path(); }

    QVariantMap dictionaryRepresentation() const override;
    void updateWithJSONDictionary(const QJsonObject& json) override;
    QJsonObject JSONDictionary() const override;
    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QString& key, const QVariant& value) override;

    // Tests the movie file on the calling thread; the warning ("Transition file is not readable
    // at: '%@'" or "Transition file does not exist at: '%@'", none when readable) and the online
    // flag are set on the main thread.
    void checkForMissingClip();

protected:
    QLNTransitionRef makeEmpty() const override;
    void readDictionary(const QVariantMap& dictionary, QStringList& missing) override;

private:
    QUrl m_URL; // guarded by m_lock
    bool m_isMaskingMovie = false;
    bool m_shouldPremultiplyByAlpha = false;
};
using QLNMovieTransitionRef = std::shared_ptr<QLNMovieTransition>;
