#include "core/text/QLNIndexSet.h"

#include <gtest/gtest.h>

TEST(IndexSet, TextFormRoundTrips)
{
    const QLNIndexSet set{0, 1, 2, 5};
    EXPECT_EQ(set.stringRepresentation(), QStringLiteral("{0, 3};{5, 1}"));
    EXPECT_EQ(QLNIndexSet::initWithStringRepresentation(set.stringRepresentation()), set);
    EXPECT_EQ(QLNIndexSet().stringRepresentation(), QString());
    EXPECT_TRUE(QLNIndexSet::initWithStringRepresentation(QString()).isEmpty());

    QLNIndexSet big;
    big.addIndexesInRange({1000000000000ull, 25});
    EXPECT_EQ(QLNIndexSet::initWithStringRepresentation(big.stringRepresentation()), big);
}

TEST(IndexSet, StoredTextReadLeniently)
{
    // Empty ranges and pieces that are no range are skipped; overlapping ranges merge.
    EXPECT_EQ(QLNIndexSet::initWithStringRepresentation(QStringLiteral("{4, 0};junk;{1,2};;{2, 3}")),
              (QLNIndexSet{1, 2, 3, 4}));
    // Numbers too large for an index, or a range running past the last index, are refused.
    EXPECT_TRUE(
        QLNIndexSet::initWithStringRepresentation(QStringLiteral("{99999999999999999999999, 1}")).isEmpty());
    EXPECT_TRUE(
        QLNIndexSet::initWithStringRepresentation(QStringLiteral("{9223372036854775806, 5}")).isEmpty());
}

TEST(IndexSet, FirstMissingIndexGreaterThan)
{
    const struct {
        QLNIndexSet set;
        quint64 n;
        quint64 expected;
    } cases[] = {
        {{0, 1, 3}, 0, 2}, {{0, 2}, 0, 3}, // 1 lies in a gap before a later range: that range's end
        {{}, 0, 1},        {{5, 6}, 0, 1}, {{0, 1, 2}, 7, 8}, {{1, 2, 3}, 1, 4},
    };
    for (const auto& c : cases) {
        const quint64 got = c.set.firstMissingIndexGreaterThan(c.n);
        EXPECT_EQ(got, c.expected) << c.set.stringRepresentation().toStdString() << " n=" << c.n;
        EXPECT_FALSE(c.set.containsIndex(got));
    }
    EXPECT_EQ(QLNIndexSet().firstMissingIndexGreaterThan(QLNIndexSet::NotFound), QLNIndexSet::NotFound);
}

TEST(IndexSet, AddRemoveKeepMaximalRanges)
{
    QLNIndexSet set{1, 3};
    set.addIndex(2);
    EXPECT_EQ(set.ranges(), (QList<QLNIndexSet::Range>{{1, 3}}));
    set.addIndexesInRange({10, 5});
    set.removeIndexesInRange({2, 10});
    EXPECT_EQ(set.stringRepresentation(), QStringLiteral("{1, 1};{12, 3}"));
    EXPECT_EQ(set.count(), 4u);
    EXPECT_EQ(set.firstIndex(), 1u);
    EXPECT_EQ(set.lastIndex(), 14u);
    EXPECT_TRUE(set.containsIndex(12));
    EXPECT_FALSE(set.containsIndex(11));
    set.addIndexesInRange({0, 100});
    EXPECT_EQ(set.ranges(), (QList<QLNIndexSet::Range>{{0, 100}}));
}
