// Tests of the group-name rule, C and C++ faces, against the shared table of names,
// its edges and the names of a list.
#include <group_name/group_name.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

TEST(GroupName, RuleTable)
{
    // One answer per name of the shared table of group names (1: accepted).
    const std::string names[] = {"",    ".",   "..",  "a",   std::string(255, 'a'), std::string(256, 'a'),
                                 "a\\b", "a:b", "a;b", "a=b", "a+b",  "a!b",  "a@b", "a(b)", "a,b", "a b", "a/b",
                                 "\xC3\xA9", "\x7f"};
    std::string cFace;
    std::string viewFace;
    for (const auto& name : names)
    {
        cFace += w_group_name_follows_rule(name.c_str()) == 1 ? '1' : '0';
        viewFace += w_group_name_follows_rule(std::string_view(name)) ? '1' : '0';
    }
    EXPECT_EQ(cFace, "0001101000000000000");
    EXPECT_EQ(viewFace, cFace);
}

TEST(GroupName, EdgesOfTheRule)
{
    EXPECT_EQ(w_group_name_follows_rule(nullptr), 0);
    EXPECT_TRUE(w_group_name_follows_rule(std::string_view("...")));
    EXPECT_TRUE(w_group_name_follows_rule(std::string_view(".web")));
    EXPECT_TRUE(w_group_name_follows_rule(std::string_view("Az09_.-\\")));
    // A view stops at its size, not at a terminator.
    EXPECT_TRUE(w_group_name_follows_rule(std::string_view("web,db", 3)));
    EXPECT_FALSE(w_group_name_follows_rule(std::string_view("a\0b", 3)));
}

TEST(GroupName, ListPieces)
{
    EXPECT_TRUE(w_group_list_follows_rule("a"));
    EXPECT_TRUE(w_group_list_follows_rule("a,b\\c,d.e"));
    for (const std::string_view list : {"", ",", "a,", ",a", "a,,b", "a,..", "a,b c", "a:b,c"})
    {
        EXPECT_FALSE(w_group_list_follows_rule(list)) << list;
    }
}
