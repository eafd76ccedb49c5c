// Tests of the unit's listed functions, in a body or through a fixture.
#include <unit/counter.hpp>
#include <unit/unit.h>

TEST(Unit, Listed)
{
    EXPECT_EQ(unit_listed(1), 2);
    EXPECT_EQ(unit_only_named(1), 6);
    EXPECT_EQ(unit_kit_only(1), 7);
    TEST_unit_reset();
}

class CounterTest : public ::testing::Test
{
protected:
    int peeked() const { return m_counter.peek(); }
    unit::Counter m_counter;
};

TEST_F(CounterTest, StartsAtZero)
{
    EXPECT_EQ(peeked(), 0);
}
