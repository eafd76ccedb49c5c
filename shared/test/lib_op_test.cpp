// Test of the library loader on zlib: open by name or prefix, bind a symbol.
#include <gtest/gtest.h>

#include <string>

#include <shared/lib_op.h>

namespace
{
TEST(ModuleLibraries, OpenByNameOrPrefixAndBindSymbols)
{
    // zlib stands in for a module library: the build links it, so it is installed.
    void* handle = w_lib_open("z");
    ASSERT_NE(handle, nullptr) << w_lib_error();
    EXPECT_NE(w_lib_symbol(handle, "zlibVersion"), nullptr);
    EXPECT_EQ(w_lib_symbol(handle, "no_such_symbol_start"), nullptr);
    void* again = w_lib_is_loaded("z");
    EXPECT_EQ(again, handle);
    EXPECT_EQ(w_lib_close(again), 0);
    EXPECT_EQ(w_lib_close(handle), 0);

    EXPECT_EQ(w_lib_open("kelto_no_such_module"), nullptr);
    EXPECT_NE(w_lib_error(), nullptr);
    EXPECT_EQ(w_lib_is_loaded("kelto_no_such_module"), nullptr);
    // Only the given directory is looked at, whatever the search path holds.
    EXPECT_EQ(w_lib_open_at("/nonexistent/lib/", "z"), nullptr);
    EXPECT_EQ(w_lib_open_at("/tmp/", std::string(5000, 'n').c_str()), nullptr);
}
} // namespace
