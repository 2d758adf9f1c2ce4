// The peer-program guard that tests call before running ffprobe, ffmpeg or python3: a missing
// program skips the test, unless VANTREL_REQUIRE_PEERS=1 asks for it to fail (CI).
#include "platform/testing/PeerTools.h"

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
