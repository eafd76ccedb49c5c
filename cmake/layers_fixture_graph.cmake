# A link graph with one link and one include folder that run up, a product that
# links and includes test kits beside test programs and kits that may, include
# prefixes shared or not named after their component, and listed exceptions it
# does not have, for the test of the layer check.
set(KELTO_DIR_daemon_unit "shared/unit")
set(KELTO_LINKS_daemon_unit "engine_unit;lowest_unit;kit_unit")
set(KELTO_INCLUDES_daemon_unit
    "common/unit/test;portald/portald_module/unit/test;portald/portald_module/testsupport/include")
set(KELTO_PREFIXES_daemon_unit "shared/unit/include/unit")
set(KELTO_DIR_engine_unit "engine/source/unit")
set(KELTO_LINKS_engine_unit "lowest_unit")
set(KELTO_PREFIXES_engine_unit "engine/source/unit/include/unit;engine/source/unit/include/fast_unit")
set(KELTO_DIR_lowest_unit "common/unit")
set(KELTO_LINKS_lowest_unit "")
set(KELTO_PREFIXES_lowest_unit "common/unit/include/lowest")
set(KELTO_DIR_named_unit "common/named_unit")
set(KELTO_PREFIXES_named_unit "common/named_unit/include/named_unit")
set(KELTO_DIR_kit_unit "common/testkit")
set(KELTO_LINKS_kit_unit "lowest_unit")
set(KELTO_DIR_kit2_unit "portald/portald_module/testsupport")
set(KELTO_LINKS_kit2_unit "kit_unit")
set(KELTO_DIR_test_program_unit "shared/unit")
set(KELTO_LINKS_test_program_unit "daemon_unit;kit_unit")
set(KELTO_INCLUDES_test_program_unit "common/testkit/include")
set(KELTO_DIR_bench_unit "bench/unit")
set(KELTO_LINKS_bench_unit "kit2_unit")
set(KELTO_TARGETS
    "daemon_unit;engine_unit;lowest_unit;named_unit;kit_unit;kit2_unit;test_program_unit;bench_unit")
set(KELTO_TEST_BUILT "test_program_unit")
list(APPEND KELTO_LAYER_EXCEPTIONS "engine_unit -> daemon_unit: a link the graph does not have")
# In place of the tree's: one that holds (over two lines), one for a prefix
# that is fine, and one that misses a publisher.
set(KELTO_PREFIX_EXCEPTIONS
    "lowest: \
     common/unit (lowest_unit)"
    "named_unit: common/named_unit (named_unit)"
    "unit: engine/source/unit (engine_unit)")
