#pragma once
// What the playlist pane's tests share: inputs and outputs of the session's kinds that need no
// device (the output routes a player the way the output engine does), the pane's log lines, keys
// as the X server sends them (with their scan codes), and a session package of the test's own
// (app/testing) with the pane showing its default playlist.
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

#include "app/application/QLNAppObjectFactory.h"
#include "app/playlists/PlaylistTableModel.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/playlists/PlaylistsLog.h"
#include "app/testing/SessionPackageTest.h"
#include "core/log/QLNScriptedAlertPresenter.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "engines/playlists/tests/PlaybackTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace panetest
{

using apptesting::q;

class NamedInput : public QLNVantrelInputEngine
{
public:
    NamedInput(QString id, QString name) : m_id(std::move(id)), m_name(std::move(name)) {}
    QString inputUniqueID() const override { return m_id; }
    QString displayName() const override { return m_name; }
    QVariantMap dictionaryRepresentation() const override { return {{q("InputUniqueID"), m_id}}; }

private:
    QString m_id, m_name;
};

// Routes a player as the output engine does: the old player lets go, the new one is told.
class RoutedOutput : public QLNVantrelOutputEngine
{
public:
    explicit RoutedOutput(QString id) : m_id(std::move(id)) {}
    QString outputUniqueID() const override { return m_id; }
    PlaylistPlaybackController* playlistPlaybackController() const override { return m_player; }
    void setInputEnginePlaylistPlaybackController(QLNVantrelInputEngine*, PlaylistPlaybackController* player,
                                                  bool) override
    {
        auto* old = dynamic_cast<engines::PlaylistPlaybackController*>(m_player.data());
        m_player = player;
        if (old && old != player)
            old->setOutputEngine(nullptr);
        if (auto* p = dynamic_cast<engines::PlaylistPlaybackController*>(player))
            p->setOutputEngine(this);
    }

private:
    QString m_id;
    QPointer<PlaylistPlaybackController> m_player;
};

class PaneLogLines
{
public:
    PaneLogLines()
    {
        app::playlists::setLogSink([this](const QString& text, qint64) {
            std::lock_guard g(m_lock);
            m_lines << text;
        });
    }
    ~PaneLogLines() { app::playlists::setLogSink({}); }
    QStringList lines() const
    {
        std::lock_guard g(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_lines;
};

// The X server's scan codes (evdev + 8) of the keys the tests press.
inline quint32 scanCodeOf(int key)
{
    switch (key) {
    case Qt::Key_1:
        return 10;
    case Qt::Key_2:
        return 11;
    case Qt::Key_3:
        return 12;
    case Qt::Key_9:
    case Qt::Key_ParenLeft:
        return 18;
    case Qt::Key_0:
    case Qt::Key_ParenRight:
        return 19;
    case Qt::Key_Space:
        return 65;
    case Qt::Key_K:
        return 45;
    case Qt::Key_C:
        return 54;
    case Qt::Key_L:
        return 46;
    case Qt::Key_N:
        return 57;
    case Qt::Key_Left:
        return 113;
    case Qt::Key_Right:
        return 114;
    case Qt::Key_Up:
        return 111;
    case Qt::Key_Down:
        return 116;
    case Qt::Key_Delete:
        return 119;
    default:
        return 0;
    }
}

// A key press and release as the X server delivers them to the widget with the focus.
inline void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    const quint32 scan = scanCodeOf(key);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, scan, 0, 0, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, scan, 0, 0, text);
    QApplication::sendEvent(target, &release);
    // The application's modifier state, which a click reads, follows key presses only: an empty
    // press leaves it with none held, as the fingers leaving the modifiers would.
    if (modifiers != Qt::NoModifier) {
        QKeyEvent up(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, 0, 0, 0);
        QApplication::sendEvent(target, &up);
    }
}

template <typename F> bool waitFor(F&& condition, double seconds)
{
    return apptesting::waitFor(condition, seconds, 5);
}

inline QVariantMap dictionaryOf(const engines::PlaylistItemRef& item)
{
    if (!item)
        return {};
    QVariantMap d = item->playbackDictionary();
    d[QLNPlayoutItemKey::playlistItem] = QVariant::fromValue(item);
    return d;
}

// The pane over a session of its own, driving a player whose playout engine is scripted.
class PaneTest : public apptesting::SessionPackageTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openSession());
        session->setVideoMode(QLNDisplayMode::displayModeWithName(q("1080p50")));
        session->createDefaultPlaylist();
        auto scripted = std::make_unique<playbacktest::ScriptedPlayoutEngine>();
        engine = scripted.get();
        player = std::make_unique<engines::PlaylistPlaybackController>(std::move(scripted));
        view = std::make_unique<app::PlaylistViewController>();
        view->resize(480, 400);
        view->setSession(session.get());
        view->setPlaylistPlaybackController(player.get());
        playlist = view->currentPlaylist();
        ASSERT_NE(playlist, nullptr);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        player.reset();
        SessionPackageTest::TearDown();
    }

    engines::PlaylistItemRef addItem(const char* name, double seconds, int32_t endBehavior = 0)
    {
        engines::PlaylistItemRef item = playbacktest::makeItem(q(name), seconds, endBehavior);
        playlist->addPlaylistItem(item);
        return item;
    }
    std::shared_ptr<engines::VantrelPlaylistItem> addClip(const char* name, QLNVantrelInputEngine* input)
    {
        auto clip = std::make_shared<engines::VantrelPlaylistItem>();
        clip->setName(q(name));
        clip->setDuration(4);
        clip->setInPointTimeStamp(10);
        clip->setOutPointTimeStamp(14);
        playlist->addPlaylistItem(clip);
        clip->setInput(input);
        return clip;
    }
    NamedInput* addInput(const char* id, const char* name, bool enabled = true)
    {
        auto e = std::make_unique<NamedInput>(q(id), q(name));
        NamedInput* raw = e.get();
        session->addInputEngine(std::move(e));
        raw->setEnabled(enabled);
        return raw;
    }
    RoutedOutput* addOutput(const char* id)
    {
        auto o = std::make_unique<RoutedOutput>(q(id));
        RoutedOutput* raw = o.get();
        raw->setSession(session.get());
        session->addOutputEngine(std::move(o));
        raw->setEnabled(true);
        return raw;
    }
    // The engine's report: status a (the playout engine's numbers) with item current.
    void report(int32_t a, const engines::PlaylistItemRef& item)
    {
        engine->status = a;
        player->itemsOrStatusChanged(a, {}, dictionaryOf(item), {});
    }
    // The table takes the keyboard focus as a click would give it.
    void focusTable()
    {
        view->activateWindow();
        view->tableView()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitFor([&] { return view->isFirstResponder(); }, 5));
    }
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {})
    {
        pressKey(view->tableView(), k, m, text);
    }
    QLNIndexSet selection() const { return view->selectedRowIndexes(); }

    playbacktest::ScriptedPlayoutEngine* engine = nullptr;
    std::unique_ptr<engines::PlaylistPlaybackController> player;
    std::unique_ptr<app::PlaylistViewController> view;
    engines::Playlist* playlist = nullptr;
};

} // namespace panetest
