// portald_main: command line, configuration, privilege drop, the legacy
// listeners, the module library and the threads, started in that order; the
// signal path stops the module and saves the counters before the PID file goes.
#include <portald/startup.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <getopt.h>
#include <unistd.h>

#include <config/mconf_config.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <kelto_paths/kelto_paths.h>
#include <portald/clock.h>
#include <portald/config.h>
#include <portald/agent_status/agent_meta.h>
#include <portald/agent_status/control_msg.h>
#include <portald/file_sender.h>
#include <portald/intake/control_queue.h>
#include <portald/intake/dispatcher.h>
#include <portald/intake/input_queue.h>
#include <portald/intake/intake.h>
#include <portald/legacy_upgrade.h>
#include <portald/module_record.h>
#include <portald/network/frames.h>
#include <portald/network/listener.h>
#include <portald/network/netbuffer.h>
#include <portald/network/sender.h>
#include <portald/relay/relay.h>
#include <portald/remote_socket.h>
#include <portald/daemon_config/settings.h>
#include <portald/shared_groups/shared_files.h>
#include <portald/tls_files.h>
#include <shared/daemon_op.h>
#include <shared/http_op.h>
#include <shared/nofile_limit.h>
#include <shared/privsep_op.h>
#include <shared/pthreads_op.h>
#include <shared/randombytes.h>
#include <shared/sig_op.h>
#include <shared/unread_options.h>
#include <shared/validate_op.h>
#include <tv_crypto/secure_msg.h>
#include <tv_net/tv_net.h>

namespace
{
constexpr const char* kDefaultUser = "kelto-manager";
constexpr const char* kDefaultConfig = KELTO_MANAGER_CONF;
// Long enough for a busy engine's few Retry-After waits, short of the 60 s a stop is given.
constexpr int64_t kStopDrainMs = 10000;

const rem_frame_sink_t kInputQueue {rem_msgpush, rem_input_sequence};

const portald_module_ops_t* g_module = nullptr;
const char* g_user = kDefaultUser;

[[noreturn]] void help(char* home)
{
    print_version_header();
    print_stderr_line("  %s: -[Vhdtf] [-u user] [-g group] [-c config] [-D dir]", PORTALD_NAME);
    print_stderr_line("    -V          Version and license message");
    print_stderr_line("    -h          This help message");
    print_stderr_line("    -d          Execute in debug mode. This parameter");
    print_stderr_line("                can be specified multiple times");
    print_stderr_line("                to increase the debug level.");
    print_stderr_line("    -t          Test configuration");
    print_stderr_line("    -f          Run in foreground");
    print_stderr_line("    -u <user>   User to run as (default: %s)", kDefaultUser);
    print_stderr_line("    -g <group>  Group to run as (default: %s)", kDefaultUser);
    print_stderr_line("    -c <config> Configuration file to use (default: %s)", kDefaultConfig);
    print_stderr_line("    -D <dir>    Directory to chdir into (default: %s)", home);
    print_stderr_line("    -m          Avoid creating shared merged file (read only)");
    print_stderr_line(" ");
    free(home);
    exit(1);
}

void startThread(void* (*body)(void*), void* argument)
{
    if (CreateThread(body, argument) == 0)
    {
        merror_exit("(1109): Unable to create new pthread.");
    }
}

void moduleStop()
{
    if (g_module != nullptr && g_module->stop != nullptr)
    {
        g_module->stop();
    }
}

// On the shutdown thread, before the PID file goes: the module stops and no accepted
// counter is left unsaved.
void stopWork()
{
    // What the legacy agents sent goes to the engine first, for a bounded time: no line is taken
    // from then on, what was taken is handled into the batches, and the batches are forwarded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopDrainMs);
    const auto left = [&until]
    { return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count(); };
    rem_listener_stop(left());
    const size_t unhandled = rem_queue_drain(left());
    rem_dispatch_stop(left(), unhandled);
    moduleStop();
    keys_lock_write();
    TV_StoreAllCounters(&portald_keys);
    keys_unlock();
    rem_report_dropped_events(1);
    // The process ends next; its socket file must not outlive it.
    unlink(PORTALD_REMOTE_SOCKET);
}

const char* protocols()
{
    const int enabled = portald_remote.protocol & (REMOTE_TCP | REMOTE_UDP);
    return enabled == (REMOTE_TCP | REMOTE_UDP) ? "TCP,UDP" : enabled == REMOTE_TCP ? "TCP"
                                                          : enabled == REMOTE_UDP   ? "UDP"
                                                                                    : "unknown";
}

void validateModuleConfig()
{
    portald_module_config_t record;
    if (portald_module_https_config(&record) != 0)
    {
        exit(1);
    }
    portald_module_control_config(&record);
    char error[1024] = "";
    if (g_module->validate_tls(&record, error, sizeof error) != 0)
    {
        merror_exit("Cannot start the HTTPS agent listener: %s.", error);
    }
}

[[noreturn]] void startLegacySubsystems()
{
    portald_connect_road();
    portald_start_time = time(nullptr);
    rem_set_now(portald_start_time);
    manager_init();
    keys_rwlock_init();
    startThread(shared_files_reload_thread, nullptr);
    req_init();
    startThread(remcom_main, nullptr);
    int* disconnected = kdb_disconnect_agents(static_cast<int>(time(nullptr) - portald_remote.agents_disconnection_time),
                                              kdb_vocabulary::sync_status::kSynced, nullptr);
    if (disconnected == nullptr)
    {
        mwarn("Unable to disconnect the agents silent for longer than the disconnection time. Their status may stay "
              "'active' until the next disconnection sweep.");
    }
    free(disconnected);
    if (!portald_module_record_checked)
    {
        w_portald_check_tls_files();
    }
    portald_module_config_t record = portald_module_record;
    portald_module_control_config(&record);
    char* cluster = cluster_get_name();
    snprintf(record.cluster_name, sizeof record.cluster_name, "%s", cluster != nullptr ? cluster : "undefined");
    free(cluster);
    atexit(moduleStop);
    if (g_module->start(w_module_log_callback, &record) != 0)
    {
        // A daemon without its HTTPS listener serves no agent: a copy on a taken port must not stay.
        merror_exit("Cannot start the HTTPS agent listener on port %u.", record.https_port);
    }
    // What the test reads is read by now; the file's other options of portald's sections no daemon reads.
    w_report_unread_options(PORTALD_NAME, 0);
    if (portald_remote.legacy_enabled)
    {
        minfo("Started (pid: %d). Listening on port %d/%s (secure).", static_cast<int>(getpid()), portald_remote.port,
              protocols());
    }
    else
    {
        minfo("Started (pid: %d). Legacy listener disabled (remote.legacy.enabled is false).",
              static_cast<int>(getpid()));
    }
    if (portald_remote.legacy_enabled)
    {
        agent_metadata_init();
        const legacy_task_ca_source_t ca {g_module->tls_leaf_signer_pem, g_module->tls_ca_matches_leaf};
        legacy_task_delivery_init(&ca);
        control_queue_init(static_cast<size_t>(portald_options.control_msg_queue_size));
        batch_queue* events = batch_queue_init(static_cast<size_t>(portald_options.batch_events_capacity));
        batch_queue_set_dispose(events, event_item_free);
        batch_queue_set_get_item_bytes(events, event_item_bytes);
        batch_queue_set_agent_max(events, static_cast<size_t>(portald_options.batch_events_per_agent_capacity));
        batch_queue_set_bytes_limit(events, static_cast<size_t>(portald_options.batch_events_max_bytes));
        uhttp_global_init();
        rem_queue_init(static_cast<size_t>(portald_remote.queue_size), static_cast<size_t>(portald_options.worker_pool));
        rem_set_input_queue_max_bytes(static_cast<size_t>(portald_options.queue_max_bytes));
        startThread(rem_clock_thread, nullptr);
        startThread(legacy_upgrade_task_delivery, nullptr);
        mdebug2("Creating %d sender threads.", portald_options.sender_pool);
        for (int i = 0; i < portald_options.sender_pool; ++i)
        {
            startThread(wait_for_msgs, nullptr);
        }
        startThread(control_msg_worker, nullptr);
        startThread(dispach_events_thread, events);
        startThread(agent_meta_cleanup_thread, events);
        rem_initList(1024);
        for (int i = 0; i < portald_options.worker_pool; ++i)
        {
            startThread(rem_handler_main, events);
        }
        mdebug1("(1410): Reading authentication keys file.");
        keys_lock_write();
        TV_ReadKeys(&portald_keys, KEYS_ENCRYPTION, 0);
        TV_StartCounter(&portald_keys);
        keys_unlock();
        startThread(rem_keyupdate_main, nullptr);
        startThread(close_fp_main, &portald_keys);
    }
    portald_notify = wnotify_init(1024);
    if (portald_notify == nullptr)
    {
        merror_exit("wnotify_init(): %s (%d)", strerror(errno), errno);
    }
    for (const int sock : {portald_tcp_socket, portald_udp_socket})
    {
        if (sock >= 0 && wnotify_add(portald_notify, sock, WO_READ) < 0)
        {
            merror_exit("wnotify_add(%d): %s (%d)", sock, strerror(errno), errno);
        }
    }
    HandleSecure();
}

void bindListeners()
{
    const uint16_t port = static_cast<uint16_t>(portald_remote.port);
    const char* address = portald_remote.local_ip;
    if (portald_remote.protocol & REMOTE_TCP)
    {
        rem_check_unauthenticated_cap();
        portald_tcp_socket = TV_BindTCPPort(port, address, portald_remote.ipv6);
        if (portald_tcp_socket < 0)
        {
            merror_exit("(1206): Unable to Bind port '%d' due to [(%d)-(%s)]", portald_remote.port, errno,
                        strerror(errno));
        }
        if (TV_SetKeepalive(portald_tcp_socket) < 0)
        {
            merror("TV_SetKeepalive failed with error '%s'", strerror(errno));
        }
        else
        {
            TV_SetKeepalive_Options(portald_tcp_socket, portald_options.tcp_keepidle, portald_options.tcp_keepintvl,
                                    portald_options.tcp_keepcnt);
        }
        if (TV_SetRecvTimeout(portald_tcp_socket, portald_options.recv_timeout, 0) < 0)
        {
            merror("TV_SetRecvTimeout failed with error '%s'", strerror(errno));
        }
    }
    if (portald_remote.protocol & REMOTE_UDP)
    {
        portald_udp_socket = TV_BindUDPPort(port, address, portald_remote.ipv6);
        if (portald_udp_socket < 0)
        {
            merror_exit("(1206): Unable to Bind port '%d' due to [(%d)-(%s)]", portald_remote.port, errno,
                        strerror(errno));
        }
    }
}

[[noreturn]] void handleRemote(uid_t uid)
{
    const long limit = w_raise_nofile_limit(portald_options.rlimit_nofile, "portald.rlimit_nofile");
    if (limit >= 0)
    {
        portald_options.rlimit_nofile = static_cast<int>(std::min<long>(limit, INT_MAX));
    }
    if (portald_remote.protocol & (REMOTE_TCP | REMOTE_UDP))
    {
        rem_set_descriptor_reserve(limit);
        bindListeners();
    }
    if (g_module->init_tls_library() != 0)
    {
        merror("Could not initialise the TLS library of the HTTPS listener.");
    }
    if (Privsep_SetUser(uid) < 0)
    {
        merror_exit("(1131): Unable to switch to user '%s' due to [(%d)-(%s)].", g_user, errno, strerror(errno));
    }
    w_portald_check_tls_files();
    if (CreatePID(PORTALD_NAME, getpid()) < 0)
    {
        merror_exit("(1212): Unable to create PID file.");
    }
    startLegacySubsystems();
}

// The command line's options; home is malloc'd.
struct CommandLine
{
    char* home = nullptr;
    int debug = 0;
    bool test = false;
    bool foreground = false;
    bool noMerge = false;
    const char* group = kDefaultUser;
    const char* config = kDefaultConfig;
};

CommandLine readCommandLine(int argc, char** argv)
{
    CommandLine line;
    line.home = w_homedir(argv[0]);
    if (const char* forced = getenv("KELTO_MANAGER_FORCE_HOME"); forced != nullptr && forced[0] != '\0')
    {
        free(line.home);
        line.home = strdup(forced);
    }
    int option = 0;
    while ((option = getopt(argc, argv, "Vdthfu:g:c:D:m")) != -1)
    {
        switch (option)
        {
            case 'V': print_version_exit();
            case 'd':
                log_increase_debug();
                ++line.debug;
                break;
            case 't': line.test = true; break;
            case 'f': line.foreground = true; break;
            case 'u': g_user = optarg; break;
            case 'g': line.group = optarg; break;
            case 'c': line.config = optarg; break;
            case 'D':
                free(line.home);
                line.home = strdup(optarg);
                break;
            case 'm': line.noMerge = true; break;
            default: help(line.home);
        }
    }
    return line;
}

// A relative configuration path is taken from the start directory, before the chdir
// to the home.
std::string absoluteConfigPath(const char* config)
{
    if (config[0] == '/')
    {
        return config;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || strlen(cwd) + 1 + strlen(config) >= sizeof cwd)
    {
        merror_exit("Cannot resolve the configuration file path '%s': %s (%d)", config, strerror(errno), errno);
    }
    return std::string(cwd) + "/" + config;
}

// Reads the configuration and the node's cluster role; a worker node merges no
// shared files.
void readConfiguration(const std::string& configPath, bool noMerge)
{
    w_set_section_provider(w_mconf_section_provider);
    if (PortaldConfig(configPath.c_str(), &portald_remote) < 0)
    {
        merror_exit("(1202): Configuration error at '%s'.", configPath.c_str());
    }
    if (portald_options.worker_pool > 1 && portald_options.verify_msg_id == 1)
    {
        merror_exit("Message id verification can't be guaranteed when worker_pool is greater than 1.");
    }
    if (noMerge)
    {
        portald_options.merge_shared = 0;
    }
    switch (cluster_is_worker_node())
    {
        case 0:
            portald_worker_node = 0;
            mdebug1("This is not a worker");
            break;
        case 1:
            portald_worker_node = 1;
            mdebug1("Cluster worker node: Disabling the merged.mg creation");
            portald_options.merge_shared = 0;
            break;
        default: break;
    }
}
} // namespace

void portald_connect_road(void)
{
    rem_set_frame_sink(&kInputQueue);
    rem_set_upgrade_ack_handler(legacy_task_process_upgrade_ack);
}

int portald_main(int argc, char** argv, const portald_module_ops_t* module)
{
    g_module = module;
    log_set_tag(PORTALD_NAME);
    const CommandLine line = readCommandLine(argc, argv);
    char* home = line.home;
    const std::string configPath = absoluteConfigPath(line.config);
    if (chdir(home) < 0)
    {
        merror_exit("(1133): Unable to chdir to directory '%s' due to [(%d)-(%s)].", home, errno, strerror(errno));
    }
    if (line.debug == 0)
    {
        for (int level = getDefine_Int_default("portald", "debug", 0, 2, 0); level > 0; --level)
        {
            log_increase_debug();
        }
    }
    mdebug1("Kelto home directory: %s", home);
    readConfiguration(configPath, line.noMerge);
    thread_stack_size_init();
    if (line.test)
    {
        if (w_mconf_validate(configPath.c_str()) != 0)
        {
            merror_exit("(1202): Configuration error at '%s'.", configPath.c_str());
        }
        validateModuleConfig();
        exit(w_report_unread_options(PORTALD_NAME, 1) > 0 ? 1 : 0);
    }
    if (portald_options.pass_empty_keyfile)
    {
        TV_PassEmptyKeyfile();
    }
    const uid_t uid = Privsep_GetUser(g_user);
    const gid_t gid = Privsep_GetGroup(line.group);
    if (uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1))
    {
        merror_exit("(1203): Invalid user '%s' or group '%s' given: %s (%d)", g_user, line.group, strerror(errno),
                    errno);
    }
    srandom_init();
    if (LockPID(PORTALD_NAME) < 0)
    {
        exit(1);
    }
    if (!line.foreground)
    {
        log_set_daemon_mode(1);
        goDaemon();
    }
    if (Privsep_SetGroup(gid) < 0)
    {
        merror_exit("(1130): Unable to switch to group '%s' due to [(%d)-(%s)].", line.group, errno, strerror(errno));
    }
    // The handler only writes the shutdown pipe; its thread stops the module and
    // saves the counters, removes the PID file and ends with 0 for SIGTERM and SIGINT.
    StartSIGHandlers(PORTALD_NAME);
    signal(SIGPIPE, SIG_IGN);
    w_sig_set_exit_hook(stopWork);
    StartSIGShutdownThread();
    free(home);
    mdebug2("Started (pid: %d).", static_cast<int>(getpid()));
    handleRemote(uid);
}
