// The peer-program guard that tests call before running ffprobe, ffmpeg or python3: a missing
// program skips the test, unless VANTREL_REQUIRE_PEERS=1 asks for it to fail (CI). And the runner
// of those programs: what it reports when a program fails, cannot start, runs too long or leaves a
// child behind.
#include "platform/testing/PeerTools.h"

#include <QElapsedTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{

constexpr const char* kMissing = "vantrel-no-such-program";

class RequirePeers : public ::testing::Test
{
protected:
    void SetUp() override { m_saved = qgetenv("VANTREL_REQUIRE_PEERS"); }
    void TearDown() override
    {
        if (m_saved.isNull())
            qunsetenv("VANTREL_REQUIRE_PEERS");
        else
            qputenv("VANTREL_REQUIRE_PEERS", m_saved);
    }

private:
    QByteArray m_saved;
};

} // namespace

TEST_F(RequirePeers, PresentProgramsPassEitherWay)
{
    for (const char* value : {"", "1"}) {
        qputenv("VANTREL_REQUIRE_PEERS", value);
        EXPECT_TRUE(peer::havePrograms({"sh"})) << "VANTREL_REQUIRE_PEERS=" << value;
    }
}

TEST_F(RequirePeers, AMissingProgramOnlySkipsWithoutTheVariable)
{
    for (const char* value : {"", "0"}) {
        qputenv("VANTREL_REQUIRE_PEERS", value);
        EXPECT_FALSE(peer::havePrograms({"sh", kMissing})) << "VANTREL_REQUIRE_PEERS=" << value;
    }
}

TEST_F(RequirePeers, AMissingProgramFailsTheTestWhenRequired)
{
    qputenv("VANTREL_REQUIRE_PEERS", "1");
    bool found = true;
    EXPECT_NONFATAL_FAILURE(found = peer::havePrograms({"sh", kMissing}), "vantrel-no-such-program");
    EXPECT_FALSE(found);
}

TEST(PeerTools, ExitCodesOutputAndFailuresToStart)
{
    const peer::ToolRun ok = peer::runTool("sh", {"-c", "printf out; printf err >&2; read x; exit 3"});
    EXPECT_EQ(ok.exitCode, 3);
    EXPECT_EQ(ok.out, "out");
    EXPECT_EQ(ok.err, "err");
    // Large output on both channels at once must not dead-lock on a full pipe.
    const peer::ToolRun big =
        peer::runTool("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    EXPECT_EQ(big.exitCode, 0);
    EXPECT_EQ(big.out.size(), 300000);
    EXPECT_EQ(big.err.size(), 300000);

    const peer::ToolRun missing = peer::runTool("no-such-program-here", {});
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_FALSE(missing.err.isEmpty());
    const peer::ToolRun notExecutable = peer::runTool("/dev/null", {});
    EXPECT_EQ(notExecutable.exitCode, -1);
    EXPECT_TRUE(notExecutable.err.startsWith("exec")) << notExecutable.err.toStdString();
    const peer::ToolRun killed = peer::runTool("sh", {"-c", "kill -9 $$"});
    EXPECT_EQ(killed.exitCode, -1);
}

TEST(PeerTools, ATimeOutKillsAndALeftChildDoesNotHold)
{
    QElapsedTimer t;
    t.start();
    const peer::ToolRun slow = peer::runTool("sleep", {"30"}, 300);
    EXPECT_EQ(slow.exitCode, -1);
    EXPECT_TRUE(slow.err.contains("timed out"));
    // The program ends at once; the child it starts keeps the output pipe for 5 s.
    const peer::ToolRun parent = peer::runTool("sh", {"-c", "echo gone; sleep 5 & exit 0"});
    EXPECT_EQ(parent.exitCode, 0);
    EXPECT_EQ(parent.out, "gone\n");
    EXPECT_LT(t.elapsed(), 4000);
}
