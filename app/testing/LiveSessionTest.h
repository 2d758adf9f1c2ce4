#pragma once
// What the window's, Browser's and panes' live tests share: a live session of the test-signal
// inputs (e2e::ReplaySession) in a folder of the test's own, made through the application's
// factory (or the test's own) with the alerts scripted, and its inputs recording to a virtual
// output.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "app/testing/SessionPackageTest.h"
#include "engines/testing/ReplaySession.h"

namespace apptesting
{

class LiveSessionTest : public ::testing::Test
{
protected:
    // The live session of inputs test-signal inputs in mode, its render loop running. Call it
    // (and recordToOutput) through ASSERT_NO_FATAL_FAILURE.
    void openLive(const QString& mode, int inputs = 2)
    {
        ASSERT_TRUE(dir.isValid());
        replay = std::make_unique<e2e::ReplaySession>(dir.path(), inputs);
        ASSERT_TRUE(replay->loadError().isEmpty()) << replay->loadError().toStdString();
        installFactory();
        presenter = QLNScriptedAlertPresenter::install();
        QString error;
        ASSERT_TRUE(replay->open(mode, inputs, &error)) << error.toStdString();
    }
    // Every input recording, and the output "Out 1" showing the first (its pulls logged to
    // out1.pulls in dir).
    void recordToOutput()
    {
        ASSERT_TRUE(replay->record());
        addOutput();
    }
    void addOutput()
    {
        output = replay->addOutput(q("Out 1"), dir.filePath(q("out1.pulls")), replay->inputs.at(0));
        ASSERT_NE(output, nullptr);
    }
    // The factory the session's window and panes are made by (the session's engines are the
    // replay session's own).
    virtual void installFactory() { app::QLNAppObjectFactory::install(); }
    void TearDown() override
    {
        replay.reset();
        QLNAlertUtilities::setPresenter({});
    }
    QLNVantrelSession& session() const { return *replay->session; }

    QTemporaryDir dir;
    std::unique_ptr<e2e::ReplaySession> replay;
    std::shared_ptr<QLNScriptedAlertPresenter> presenter;
    e2e::Output* output = nullptr;
    app::QLNVantrelWindowController* controller = nullptr;
};

} // namespace apptesting
