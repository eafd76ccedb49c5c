// Tests of the planted unit: one calls two functions, one calls none.
#include <unit/unit.h>

TEST(Unit, Listed)
{
    EXPECT_EQ(unit_listed() + unit_forgotten(), 3);
}

TEST(Unit, Other)
{
    EXPECT_TRUE(true);
}
