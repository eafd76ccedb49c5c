# The layers of the tree and which may link which; read by CheckLayers.cmake.
#
# A target belongs to the layer of the longest folder below that holds it.
# Links inside a layer are free; a link to another layer, or an include folder
# set by hand in another layer's tree, must be allowed below or listed as a
# known exception with its reason. The lowest layer, common/, may be linked by
# every other one. No layer may link, through others, one that may link it.
set(KELTO_LAYER_FOLDERS
    "common=lowest"
    "manager_config=config_lib"
    "shared=daemon_lib"
    "shared_modules=shared_modules"
    "outside=outside"
    "engine=engine"
    "engine/source/verdictd=engine_daemon"
    "portald=portal_daemon"
    "portald/module=portal_module"
    "portald/module_config=portal_module_config"
    "portald/auth=portal_auth"
    "portald/control=portal_control"
    "portald/decoding=portal_decoding"
    "portald/downstream=portal_downstream"
    "portald/endpoint_metrics=portal_endpoint_metrics"
    "portald/endpoints=portal_endpoints"
    "portald/enrollment=portal_enrollment"
    "portald/http_server=portal_http_server"
    "portald/listener_certs=portal_listener_certs"
    "portald/scanvd=portal_scanvd"
    "portald/testsupport=portal_testsupport"
    "portald/daemon_config=portal_daemon_config"
    "portald/traffic_metrics=portal_traffic_metrics"
    "portald/kdb_link=portal_kdb_link"
    "portald/network=portal_network"
    "portald/relay=portal_relay"
    "portald/shared_groups=portal_shared_groups"
    "portald/agent_status=portal_agent_status"
    "portald/intake=portal_intake"
    "kelto_modules=deliverables"
    "kelto_db=deliverables"
    "tv_enroll=enroll_daemon"
    "tv_enroll/basics=enroll_basics"
    "tv_enroll/keys=enroll_keys"
    "tv_enroll/answers=enroll_answers"
    "tv_enroll/tokens=enroll_tokens"
    "tv_enroll/writer=enroll_writer"
    "tv_enroll/admission=enroll_admission"
    "tv_enroll/rotation=enroll_rotation"
    "tv_enroll/legacy_port=enroll_legacy_port"
    "tv_enroll/local_socket=enroll_local_socket"
    "tools=deliverables"
    "tests=tests"
    "bench=tests"
    "fuzz=tests")

# The folders below which a component's include prefix is its path: common/text
# is included as text/, engine/source/api/event as api/event/,
# shared_modules/utils/rocksdb_utils as rocksdb_utils/. Elsewhere the prefix is
# the folder's whole path: kelto_db is kelto_db/, and the portal daemon's family,
# portald/relay and portald/auth alike, is included below portald/.
set(KELTO_INCLUDE_ROOTS
    common
    engine/source
    kelto_modules
    manager_config
    outside
    shared
    shared_modules
    shared_modules/utils
    tests/system
    tools)

# Test kits: what tests share. They are held to their folder's layer, and no
# product (a target that is not a test program, benchmark, fuzz program or
# kit) may link them or include their folders.
set(KELTO_TEST_KITS
    "common/testkit"
    "engine/source/testutils"
    "portald/testsupport"
    "shared_modules/cert_factory")

set(KELTO_LAYER_MAY_LINK_lowest "")
set(KELTO_LAYER_MAY_LINK_config_lib lowest)
set(KELTO_LAYER_MAY_LINK_daemon_lib lowest config_lib)
set(KELTO_LAYER_MAY_LINK_shared_modules lowest)
set(KELTO_LAYER_MAY_LINK_outside lowest daemon_lib shared_modules)
set(KELTO_LAYER_MAY_LINK_engine lowest config_lib shared_modules outside)
# The portal module, each component a layer of its own over what they all may use, with
# the links it has today: from the listener's certificates and the HTTPS server up to the
# endpoints, enrollment and the facade over them all.
# Their tests share the module's kit, which no product may link (the kit rule holds that).
set(KELTO_LAYER_MAY_LINK_portal_testsupport lowest daemon_lib shared_modules)
set(portal_module_base lowest daemon_lib shared_modules portal_testsupport)
set(KELTO_LAYER_MAY_LINK_portal_module_config ${portal_module_base})
set(KELTO_LAYER_MAY_LINK_portal_listener_certs ${portal_module_base})
set(KELTO_LAYER_MAY_LINK_portal_http_server ${portal_module_base} portal_listener_certs portal_module_config)
set(KELTO_LAYER_MAY_LINK_portal_auth ${portal_module_base} portal_module_config)
set(KELTO_LAYER_MAY_LINK_portal_decoding ${portal_module_base} portal_auth portal_http_server)
set(KELTO_LAYER_MAY_LINK_portal_endpoint_metrics ${portal_module_base} portal_http_server)
set(KELTO_LAYER_MAY_LINK_portal_downstream ${portal_module_base} portal_decoding portal_endpoint_metrics
    portal_http_server portal_module_config)
set(KELTO_LAYER_MAY_LINK_portal_control ${portal_module_base} portal_module_config portal_downstream)
set(KELTO_LAYER_MAY_LINK_portal_scanvd ${portal_module_base} portal_control portal_http_server)
set(KELTO_LAYER_MAY_LINK_portal_endpoints ${portal_module_base} portal_http_server portal_listener_certs
    portal_auth portal_decoding portal_endpoint_metrics portal_downstream portal_control portal_scanvd)
set(KELTO_LAYER_MAY_LINK_portal_enrollment ${portal_module_base} portal_auth portal_module_config
    portal_decoding portal_endpoint_metrics portal_http_server portal_endpoints portal_control)
set(portal_module_parts portal_module_config portal_listener_certs portal_http_server portal_auth
    portal_decoding portal_endpoint_metrics portal_downstream portal_control portal_scanvd portal_endpoints
    portal_enrollment)
set(KELTO_LAYER_MAY_LINK_portal_module ${portal_module_base} ${portal_module_parts})
set(portal_module_layers portal_module ${portal_module_parts} portal_testsupport)
set(KELTO_LAYER_MAY_LINK_engine_daemon lowest config_lib shared_modules outside engine)
# The daemon's legacy road, one way from the network up, each part a layer of its
# own: what a lower part must tell a higher one goes through a callback start-up
# installs.
set(portal_road_base lowest config_lib daemon_lib)
set(KELTO_LAYER_MAY_LINK_portal_daemon_config ${portal_road_base})
set(KELTO_LAYER_MAY_LINK_portal_traffic_metrics ${portal_road_base})
set(KELTO_LAYER_MAY_LINK_portal_kdb_link ${portal_road_base})
set(KELTO_LAYER_MAY_LINK_portal_network ${portal_road_base} portal_module_config portal_daemon_config
    portal_traffic_metrics)
set(KELTO_LAYER_MAY_LINK_portal_relay ${portal_road_base} portal_daemon_config portal_network)
set(KELTO_LAYER_MAY_LINK_portal_shared_groups ${portal_road_base} portal_daemon_config portal_kdb_link)
set(KELTO_LAYER_MAY_LINK_portal_agent_status ${portal_road_base} portal_daemon_config
    portal_traffic_metrics portal_kdb_link portal_network portal_relay portal_shared_groups)
set(KELTO_LAYER_MAY_LINK_portal_intake ${portal_road_base} portal_daemon_config portal_traffic_metrics
    portal_network portal_agent_status)
set(portal_road portal_daemon_config portal_traffic_metrics portal_kdb_link portal_network portal_relay
    portal_shared_groups portal_agent_status portal_intake)
set(KELTO_LAYER_MAY_LINK_portal_daemon lowest config_lib daemon_lib shared_modules outside
    ${portal_module_layers} ${portal_road})
set(KELTO_LAYER_MAY_LINK_deliverables lowest config_lib daemon_lib shared_modules outside)
# The enrollment daemon's parts, each a layer of its own over what every deliverable may
# link, one way from the bottom up; the daemon's state reaches them through the record
# start-up hands each (tv_enroll/basics/handed_in.h), not through the daemon's globals.
set(enroll_base lowest config_lib daemon_lib shared_modules outside)
set(KELTO_LAYER_MAY_LINK_enroll_basics ${enroll_base})
set(KELTO_LAYER_MAY_LINK_enroll_keys ${enroll_base} enroll_basics)
set(KELTO_LAYER_MAY_LINK_enroll_answers ${enroll_base} enroll_basics enroll_keys)
set(KELTO_LAYER_MAY_LINK_enroll_tokens ${enroll_base} enroll_basics enroll_answers)
set(KELTO_LAYER_MAY_LINK_enroll_writer ${enroll_base} enroll_basics enroll_keys enroll_answers)
set(KELTO_LAYER_MAY_LINK_enroll_admission ${enroll_base} enroll_basics enroll_keys enroll_writer)
set(KELTO_LAYER_MAY_LINK_enroll_rotation ${enroll_base} enroll_basics enroll_keys enroll_answers enroll_writer
    enroll_admission)
set(KELTO_LAYER_MAY_LINK_enroll_legacy_port ${enroll_base} enroll_basics enroll_keys enroll_answers enroll_writer
    enroll_admission)
set(KELTO_LAYER_MAY_LINK_enroll_local_socket ${enroll_base} enroll_basics enroll_keys enroll_answers enroll_tokens
    enroll_writer enroll_admission enroll_rotation)
set(enroll_parts enroll_basics enroll_keys enroll_answers enroll_tokens enroll_writer enroll_admission
    enroll_rotation enroll_legacy_port enroll_local_socket)
set(KELTO_LAYER_MAY_LINK_enroll_daemon ${enroll_base} ${enroll_parts})
set(KELTO_LAYER_MAY_LINK_tests lowest config_lib daemon_lib shared_modules outside engine
    engine_daemon ${portal_module_layers} ${portal_road} portal_daemon deliverables ${enroll_parts}
    enroll_daemon)

# Links and include folders that run up today, each until its code moves down.
# A listed one that no longer exists fails the check too, so the list only
# shrinks.
set(KELTO_LAYER_EXCEPTIONS
    )

