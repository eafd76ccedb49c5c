# The layers of the tree and which may link which; read by CheckLayers.cmake.
#
# A target belongs to the layer of the longest folder below that holds it.
# Links inside a layer are free; a link to another layer, or an include folder
# set by hand in another layer's tree, must be allowed below or listed as a
# known exception with its reason. The lowest layer, common/, may be linked by
# every other one.
set(KELTO_LAYER_FOLDERS
    "common=lowest"
    "manager_config=config_lib"
    "shared=daemon_lib"
    "shared_modules=shared_modules"
    "outside=outside"
    "engine=engine"
    "engine/source/main=engine_daemon"
    "portald/portald_module=portal_module"
    "portald=portal_daemon"
    "kelto_modules=deliverables"
    "kelto_db=deliverables"
    "tv_enroll=deliverables"
    "tools=deliverables"
    "tests=tests"
    "bench=tests"
    "fuzz=tests")

# Test kits: what tests share. They are held to their folder's layer, and no
# product (a target that is not a test program, benchmark, fuzz program or
# kit) may link them or include their folders.
set(KELTO_TEST_KITS
    "common/testkit"
    "engine/source/testutils"
    "portald/portald_module/testsupport"
    "shared_modules/cert_factory")

set(KELTO_LAYER_MAY_LINK_lowest "")
set(KELTO_LAYER_MAY_LINK_config_lib lowest)
set(KELTO_LAYER_MAY_LINK_daemon_lib lowest config_lib)
set(KELTO_LAYER_MAY_LINK_shared_modules lowest)
set(KELTO_LAYER_MAY_LINK_outside lowest daemon_lib shared_modules)
set(KELTO_LAYER_MAY_LINK_engine lowest config_lib shared_modules outside)
set(KELTO_LAYER_MAY_LINK_portal_module lowest daemon_lib shared_modules)
set(KELTO_LAYER_MAY_LINK_engine_daemon lowest config_lib shared_modules outside engine)
set(KELTO_LAYER_MAY_LINK_portal_daemon lowest config_lib daemon_lib shared_modules outside
    portal_module)
set(KELTO_LAYER_MAY_LINK_deliverables lowest config_lib daemon_lib shared_modules outside)
set(KELTO_LAYER_MAY_LINK_tests lowest config_lib daemon_lib shared_modules outside engine
    engine_daemon portal_module portal_daemon deliverables)

# Links and include folders that run up today, each until its code moves down.
# A listed one that no longer exists fails the check too, so the list only
# shrinks.
set(KELTO_LAYER_EXCEPTIONS
    )

# Include prefixes that are not yet one component's of that name, each as
# "prefix: folder (target), ..." with every folder and target that publishes
# it, until renames give each its own. An entry that no longer matches the tree
# exactly fails the check too.
set(KELTO_PREFIX_EXCEPTIONS
    "api: engine/source/api/cmcrud (api_cmcrud), engine/source/api/dumper (api_dumper), \
     engine/source/api/event (api_event), engine/source/api/geo (api_geo), \
     engine/source/api/ioccrud (api_ioccrud), engine/source/api/metrics (api_metrics), \
     engine/source/api/rawevtindexer (api_rawevtindexer), engine/source/api/router (api_router), \
     engine/source/api/status (api_status), engine/source/api/tester (api_tester)"
    "api_proto: engine/source/api/proto (api_proto)"
    "base: common/line_format (line_format), common/replacing_file (replacing_file), \
     common/text (common_text), engine/source/base (base)"
    "builder: engine/source/builder (builder), engine/source/builder/parsers (builder_parsers)"
    "certs_tool: tools/certs (certs_tool)"
    "conf_tool: tools/conf (conf_tool)"
    "config: shared/config (daemon_config)"
    "fastmetrics: engine/source/metrics (metrics)"
    "fastqueue: engine/source/base (base)"
    "group_name: common/names (group_name)"
    "ip_rules: shared/ip (ip_rules)"
    "kconf_validator: manager_config/validator (kconf_validator)"
    "kelto_clock: common/clock (kelto_clock)"
    "kelto_paths: common/paths (kelto_paths)"
    "keystore_tool: tools/keystore (keystore_tool)"
    "meshd: outside/meshd (meshd_relay)"
    "metric_types: common/metrics (metric_types)"
    "metrics: shared_modules/metrics (shared_metrics)"
    "portald: portald (portald), portald/portald_module/control (portald_control), \
     portald/portald_module/decoding (portald_decoding), \
     portald/portald_module/downstream (portald_downstream), \
     portald/portald_module/endpoints (portald_endpoints), \
     portald/portald_module/enrollment (portald_enrollment), \
     portald/portald_module/http (portald_http), \
     portald/portald_module/http_server (portald_http_server), \
     portald/portald_module/metrics (portald_metrics), \
     portald/portald_module/scanvd (portald_scanvd), \
     portald/portald_module/testsupport (portald_testsupport), \
     shared_modules/cert_factory (cert_factory)"
    "portald_auth: portald/portald_module/auth (portald_auth)"
    "portald_module_config: portald/portald_module/config (portald_module_config)"
    "shared: shared (kelto_shared)"
    "simulated_agent: tests/system/support (simulated_agent)"
    "socket_utils: shared_modules/utils/socket (socket_utils)"
    "store: engine/source/store (store), engine/source/store/drivers/fileDriver (store_fileDriver)"
    "tv_regex: shared/tv_regex (kelto_shared)"
    "tv_xml: shared/xml_reader (tv_xml)"
    "utils: common/singleton (singleton), shared_modules/utils (shared_utils), \
     shared_modules/utils/rocksdb (rocksdb_utils), shared_modules/utils/sqlite (sqlite3_wrapper)"
    "verdictd: engine/source/main (verdictd)")
