# A link graph with one link and one include folder that run up, a link between
# two parts of the daemon's road and one between two portal module components that
# their layers do not allow, a part of the enrollment daemon that links and includes
# one above it, a product that
# links and includes test kits beside test programs and kits that may, include
# prefixes shared, not named after their component or not its folder's path
# beside a plain, a nested and a portal daemon part's one that are, a listed
# exception it does not have and two layers that may link each other, for the
# test of the layer check.
set(KELTO_DIR_daemon_unit "shared/unit")
set(KELTO_LINKS_daemon_unit "engine_unit;lowest_unit;kit_unit")
set(KELTO_INCLUDES_daemon_unit
    "common/unit/test;portald/module/unit/test;portald/testsupport/include")
set(KELTO_PREFIXES_daemon_unit "shared/unit/include/unit")
set(KELTO_DIR_engine_unit "engine/source/unit")
set(KELTO_LINKS_engine_unit "lowest_unit")
set(KELTO_PREFIXES_engine_unit "engine/source/unit/include/unit;engine/source/unit/include/fast_unit")
set(KELTO_DIR_lowest_unit "common/unit")
set(KELTO_LINKS_lowest_unit "")
set(KELTO_PREFIXES_lowest_unit "common/unit/include/low/unit")
set(KELTO_DIR_named_unit "common/named_unit")
set(KELTO_PREFIXES_named_unit "common/named_unit/include/named_unit")
set(KELTO_DIR_api_unit "engine/source/api/unit")
set(KELTO_PREFIXES_api_unit "engine/source/api/unit/include/api/unit")
set(KELTO_DIR_portald_unit "portald/module/unit")
set(KELTO_PREFIXES_portald_unit "portald/module/unit/include/portald/unit")
set(KELTO_DIR_portald_part_unit "portald/part_unit")
set(KELTO_PREFIXES_portald_part_unit "portald/part_unit/include/portald/part_unit")
set(KELTO_DIR_relay_unit "portald/relay/unit")
set(KELTO_LINKS_relay_unit "shared_groups_unit")
set(KELTO_DIR_shared_groups_unit "portald/shared_groups/unit")
set(KELTO_DIR_auth_unit "portald/auth/unit")
set(KELTO_LINKS_auth_unit "endpoints_unit")
set(KELTO_DIR_endpoints_unit "portald/endpoints/unit")
set(KELTO_DIR_keys_unit "tv_enroll/keys/unit")
set(KELTO_LINKS_keys_unit "writer_unit")
set(KELTO_INCLUDES_keys_unit "tv_enroll/writer/unit/include")
set(KELTO_DIR_writer_unit "tv_enroll/writer/unit")
set(KELTO_DIR_kit_unit "common/testkit")
set(KELTO_LINKS_kit_unit "lowest_unit")
set(KELTO_DIR_kit2_unit "portald/testsupport")
set(KELTO_LINKS_kit2_unit "kit_unit")
set(KELTO_DIR_test_program_unit "shared/unit")
set(KELTO_LINKS_test_program_unit "daemon_unit;kit_unit")
set(KELTO_INCLUDES_test_program_unit "common/testkit/include")
set(KELTO_DIR_bench_unit "bench/unit")
set(KELTO_LINKS_bench_unit "kit2_unit")
set(KELTO_TARGETS
    "daemon_unit;engine_unit;lowest_unit;named_unit;api_unit;relay_unit;shared_groups_unit;auth_unit;endpoints_unit;keys_unit;writer_unit;portald_unit;portald_part_unit;kit_unit;kit2_unit;test_program_unit;bench_unit")
set(KELTO_TEST_BUILT "test_program_unit")
list(APPEND KELTO_LAYER_EXCEPTIONS "engine_unit -> daemon_unit: a link the graph does not have")
list(APPEND KELTO_LAYER_MAY_LINK_portal_relay portal_agent_status)
