// Tests of mem_op's growing arrays, growing texts and filled bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>


#include <shared/mem_op.h>

namespace
{
TEST(MemOp, ArraysGrowByOneSlotAndEndInNull)
{
    char** array = tv_AddStrArray("a", nullptr);
    EXPECT_STREQ(array[0], "a");
    EXPECT_EQ(array[1], nullptr);
    array = tv_AddStrArray("b", array);
    array = tv_AddStrArray("c", array);
    EXPECT_STREQ(array[2], "c");
    EXPECT_EQ(array[3], nullptr);
    EXPECT_EQ(tv_IsStrOnArray("b", array), 1);
    EXPECT_EQ(tv_IsStrOnArray("B", array), 0);
    EXPECT_EQ(tv_IsStrOnArray(nullptr, array), 0);
    EXPECT_EQ(tv_IsStrOnArray("b", nullptr), 0);
    tv_FreeArray(strdup("extra"), array);

    int first = 1;
    int second = 2;
    void** pointers = tv_AddPtArray(&first, nullptr);
    pointers = tv_AddPtArray(&second, pointers);
    EXPECT_EQ(pointers[0], &first);
    EXPECT_EQ(pointers[1], &second);
    EXPECT_EQ(pointers[2], nullptr);
    free(pointers);
    tv_FreeArray(nullptr, nullptr);
}

TEST(MemOp, LoadStringAndFillBytes)
{
    char* text = tv_LoadString(nullptr, "abc");
    ASSERT_STREQ(text, "abc");
    text = tv_LoadString(text, "def");
    EXPECT_STREQ(text, "abcdef");
    free(text);

    char key[8];
    memcpy(key, "secret!", 8);
    EXPECT_EQ(tv_FillBytes(key, 0, sizeof key), key);
    EXPECT_EQ(std::string(key, sizeof key), std::string(sizeof key, '\0'));
}
} // namespace
