# A link graph with one link and one include folder that run up, and one listed
# exception it does not have, for the test of the layer check.
set(KELTO_DIR_daemon_unit "shared/unit")
set(KELTO_LINKS_daemon_unit "engine_unit;lowest_unit")
set(KELTO_INCLUDES_daemon_unit "common/unit/test;portald/portald_module/unit/test")
set(KELTO_DIR_engine_unit "engine/source/unit")
set(KELTO_LINKS_engine_unit "lowest_unit")
set(KELTO_DIR_lowest_unit "common/unit")
set(KELTO_LINKS_lowest_unit "")
set(KELTO_TARGETS "daemon_unit;engine_unit;lowest_unit")
list(APPEND KELTO_LAYER_EXCEPTIONS "engine_unit -> daemon_unit: a link the graph does not have")
