// The item base: its tables, defaults, saved form, thumbnail rules and REST lock.
#include <gtest/gtest.h>

#include "engines/playlists/PlaylistItem.h"

namespace e = engines;

TEST(PlaylistItem, ANewItemHasTheDefaults)
{
    e::PlaylistItem item;
    EXPECT_EQ(item.name(), QStringLiteral("New Playlist Item"));
    EXPECT_EQ(item.validationStatus(), 2);
    EXPECT_EQ(item.playbackStatus(), 0);
    EXPECT_EQ(item.type(), 0);
    EXPECT_EQ(item.definedRate(), 1.0);
    EXPECT_TRUE(item.thumbnailAsData().isEmpty());
    EXPECT_FALSE(item.uniqueID().isEmpty());
}
