# A link graph with one link and one include folder that run up, and one listed
# exception it does not have, for the test of the layer check.
set(KELTO_DIR_daemon_piece "shared/piece")
set(KELTO_LINKS_daemon_piece "engine_piece;lowest_piece")
set(KELTO_INCLUDES_daemon_piece "common/piece/test;portald/portald_module/piece/test")
set(KELTO_DIR_engine_piece "engine/source/piece")
set(KELTO_LINKS_engine_piece "lowest_piece")
set(KELTO_DIR_lowest_piece "common/piece")
set(KELTO_LINKS_lowest_piece "")
set(KELTO_TARGETS "daemon_piece;engine_piece;lowest_piece")
list(APPEND KELTO_LAYER_EXCEPTIONS "engine_piece -> daemon_piece: a link the graph does not have")
