// kelto-manager-db: the database daemon's start-up and shutdown.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <config/keltodb_config.h>
#include <config/mconf_config.h>
#include <kelto_db/kdb_daemon.h>
#include <kelto_db/kdb_db.h>
#include <kelto_db/kdb_global.h>
#include <kelto_db/kdb_state.h>
#include <kelto_paths/kelto_paths.h>
#include <shared/daemon_op.h>
#include <shared/debug_op.h>
#include <shared/nofile_limit.h>
#include <shared/notify_op.h>
#include <shared/path_text.h>
#include <shared/privsep_op.h>
#include <shared/pthreads_op.h>
#include <shared/unread_options.h>
#include <shared/validate_op.h>

namespace
{
// Turns one command-line start into a running database daemon and takes it down again on a signal.
// main runs the stages in a fixed order: parse options, change to the home directory, load the
// configuration, detach and drop privileges, bind the socket, start the threads, wait for the
// stop. Later stages read kdb_config, which read_configuration fills, so it has to come first. One
// kdb_server_t is shared by the dealer and the workers and lives in main until they are joined. Up
// to the bind, a failed step mostly ends the process; past it, start_threads reports failure by
// returning false.
constexpr const char* kProgram = "kelto-manager-db";
constexpr const char* kDefaultConfig = KELTO_MANAGER_CONF;

// Installed for SIGTERM, SIGHUP and SIGINT alike, so a hangup also asks for a stop.
// serve_until_stopped reads the signal number back from kdb_stop_signal.
void handler(int signum)
{
    // Only a store and a write here; the log line is written by main.
    kdb_request_stop(signum);
}

// Ends the process with status 1, even for -h, so the option loop never continues past it.
void print_help(const char* program)
{
    print_version_header();
    print_stderr_line("  %s: -[Vhdtf] [-c config]", program);
    print_stderr_line("    -V          Version and license message.");
    print_stderr_line("    -h          This help message.");
    print_stderr_line("    -d          Debug mode. Use this parameter multiple times to increase the debug level.");
    print_stderr_line("    -t          Test configuration.");
    print_stderr_line("    -f          Run in foreground.");
    print_stderr_line("    -c <config> Configuration file to use (default: %s)", kDefaultConfig);
    exit(1);
}

// Run by atexit: it covers a return from main and any exit() after the registration, but not a
// kill that skips exit handlers.
void delete_pid_at_exit(void)
{
    DeletePID(kProgram);
}

// Private directories, so SQLite's default-mode files (snapshots, work files) stay private.
void make_private_dirs(void)
{
    for (const char* dir : {KDB_DIR, KDB_BACKUP_DIR, KDB_TMP_DIR})
    {
        // A directory left from an earlier start is normal and keeps its mode. Any other failure
        // is only warned about, and the start goes on.
        if (mkdir(dir, 0750) < 0 && errno != EEXIST)
        {
            mwarn("Cannot create directory '%s': %s (%d)", dir, strerror(errno), errno);
        }
    }
}
// What the command line asks for.
struct Options
{
    // Number of -d given. Zero lets the internal option choose the level instead.
    int debug {0};
    bool test_config {false};
    bool foreground {false};
    // Not owned: points at the default literal or at read_command_line's static buffer, so copies
    // of Options stay valid.
    const char* config {kDefaultConfig};
};

Options read_command_line(int argc, char** argv)
{
    // Static because options.config points into it after the return; a second -c overwrites the
    // first.
    static char config_path[4096];
    Options options;
    int option;
    while ((option = getopt(argc, argv, "Vdhtfc:")) != -1)
    {
        switch (option)
        {
        case 'V': print_version_exit();
        case 'd':
            ++options.debug;
            log_increase_debug();
            break;
        case 't': options.test_config = true; break;
        case 'f': options.foreground = true; break;
        case 'c':
            // Resolved here because main changes directory afterwards: "-c test.conf" given in
            // /tmp must keep meaning /tmp/test.conf.
            if (!w_abspath(optarg, config_path, sizeof(config_path)))
            {
                merror_exit("Cannot resolve the configuration file path '%s': %s (%d)", optarg, strerror(errno), errno);
            }
            options.config = config_path;
            break;
        // Takes -h as well as the '?' that getopt returns for an unknown option or a missing
        // argument.
        default: print_help(argv[0]);
        }
    }
    return options;
}

// The internal options and the "kdb" section of the configuration; a test of the
// configuration ends here.
void read_configuration(const Options& options, const char* home)
{
    kdb_read_internal_options();
    thread_stack_size_init();

    // Must run before the section is read, which writes into kdb_config.backup_settings[0].
    kdb_init_conf();
    if (w_mconf_load(options.config) < 0)
    {
        merror_exit("Invalid configuration block for Kelto-DB.");
    }
    cJSON* section = w_mconf_get_section("kdb");
    const int read = Read_KeltoDB_JSON(section, kdb_config.backup_settings[0]);
    // Freed before the result is checked, so both outcomes release the section.
    cJSON_Delete(section);
    if (read < 0)
    {
        merror_exit("Invalid configuration block for Kelto-DB.");
    }
    // Read once the configuration of -c is loaded, not the default file.
    kdb_config.is_worker_node = cluster_is_worker_node() == 1;
    // The global database code gets its own copy of these two values through setters, so they are
    // passed on only after the configuration is loaded.
    kdb_set_worker_node(kdb_config.is_worker_node);
    kdb_set_backup_max_files(kdb_config.backup_settings[0]->max_files);

    // Any -d on the command line wins over the internal option. A configured level of 2 raises the
    // level twice without -d, but a single -d leaves it at 1.
    if (options.debug == 0)
    {
        const int level = getDefine_Int_default("kelto_db", "debug", 0, 2, 0);
        for (int i = 0; i < level; ++i)
        {
            log_increase_debug();
        }
    }
    mdebug1("Kelto home directory: %s", home);
    // Every option the start reads is read by now; its sections' others no daemon reads.
    if (w_report_unread_options(kProgram, options.test_config) > 0 && options.test_config)
    {
        // Unread options fail a configuration test, while a normal start only reports them.
        exit(1);
    }
    if (options.test_config)
    {
        if (w_mconf_validate(options.config) < 0)
        {
            merror_exit("Invalid configuration block for Kelto-DB.");
        }
        // Leaves before the lock, the detaching and the sockets, so a test can run beside a
        // working daemon.
        exit(0);
    }
}

// The home's one copy, in the background unless asked otherwise, as the manager's user.
void become_the_daemon(const Options& options)
{
    kdb_pool_init();
    // Tried before detaching, so the command that launched the daemon sees exit status 1.
    if (LockPID(kProgram) < 0)
    {
        exit(1);
    }
    if (!options.foreground)
    {
        goDaemon();
        log_set_daemon_mode(1);
    }
    // Done while still privileged, since raising a hard limit needs rights that the user switch
    // below gives up. A negative result leaves the configured number as it was.
    const long granted = w_raise_nofile_limit(kdb_rlimit_nofile, "kelto_db.rlimit_nofile");
    if (granted >= 0)
    {
        kdb_rlimit_nofile = granted;
    }
    const uid_t uid = Privsep_GetUser("kelto-manager");
    const gid_t gid = Privsep_GetGroup("kelto-manager");
    if (uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1))
    {
        merror_exit("(1203): Invalid user '%s' or group '%s' given: %s (%d)", "kelto-manager", "kelto-manager",
                    strerror(errno), errno);
    }
    // The group has to change before the user: once the user is unprivileged, the process may no
    // longer change its group.
    if (Privsep_SetGroup(gid) < 0)
    {
        merror_exit("(1130): Unable to switch to group '%s' due to [(%d)-(%s)].", "kelto-manager", errno,
                    strerror(errno));
    }
    if (Privsep_SetUser(uid) < 0)
    {
        merror_exit("(1131): Unable to switch to user '%s' due to [(%d)-(%s)].", "kelto-manager", errno,
                    strerror(errno));
    }
    // After the user switch, so new directories belong to the manager's user, who has to write in
    // them.
    make_private_dirs();

    struct sigaction action = {};
    action.sa_handler = handler;
    // Lets an interrupted blocking call such as read() resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A write to a client that has hung up then fails with EPIPE instead of killing the daemon.
    signal(SIGPIPE, SIG_IGN);
    // Registered only now, so an earlier exit, such as a refused lock, does not delete the PID
    // file of a running daemon.
    atexit(delete_pid_at_exit);

    // The pid is taken after goDaemon, because detaching changes it.
    if (CreatePID(kProgram, getpid()) < 0)
    {
        merror_exit("(1212): Unable to create PID file.");
    }
    minfo("Started (pid: %d).", getpid());
}

// The threads that serve kdb.sock and keep the databases, joined at the stop.
struct Threads
{
    pthread_t dealer {};
    // Heap array of kdb_config.worker_pool_size entries, freed by serve_until_stopped after the
    // joins.
    pthread_t* workers {nullptr};
    pthread_t gc {};
    pthread_t backup {};
    // Whether the backup thread was started; joining a pthread_t that was never created is
    // undefined.
    bool backups {false};
};

// False when a thread could not be started (logged).
bool start_threads(kdb_server_t& server, Threads& threads)
{
    if (CreateThreadJoinable(&threads.dealer, run_dealer, &server) != 0)
    {
        merror("Couldn't create 'run_dealer' thread: %s", strerror(errno));
        return false;
    }
    threads.workers = static_cast<pthread_t*>(calloc(static_cast<size_t>(kdb_config.worker_pool_size),
                                                     sizeof(pthread_t)));
    if (!threads.workers)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    kdb_http_start(w_module_log_callback, KDB_HTTP_SOCK_PATH);
    for (int i = 0; i < kdb_config.worker_pool_size; ++i)
    {
        if (CreateThreadJoinable(&threads.workers[i], run_worker, &server) != 0)
        {
            merror("Couldn't create 'run_worker' %d thread: %s", i + 1, strerror(errno));
            free(threads.workers);
            return false;
        }
    }
    if (CreateThreadJoinable(&threads.gc, run_gc, nullptr) != 0)
    {
        merror("Couldn't create 'run_gc' thread: %s", strerror(errno));
        return false;
    }
    threads.backups = kdb_backup_enabled();
    if (threads.backups && CreateThreadJoinable(&threads.backup, run_backup, nullptr) != 0)
    {
        merror("Couldn't create 'run_backup' thread: %s", strerror(errno));
        return false;
    }
    return true;
}

// Waits for a stop signal, then joins the threads and closes the databases.
void serve_until_stopped(kdb_server_t& server, Threads& threads)
{
    // Waits with no time limit, and again whenever the wait returns without a stop.
    while (!kdb_wait_stop(-1))
    {
    }
    const int signum = kdb_stop_signal.load();
    minfo("(1225): SIGNAL [(%d)-(%s)] Received. Exit Cleaning...", signum, strsignal(signum));

    // The order matters: the notify set may close only after the dealer and workers have ended,
    // and the databases only after every thread and the HTTP server that could use them.
    pthread_join(threads.dealer, nullptr);
    for (int i = 0; i < kdb_config.worker_pool_size; ++i)
    {
        pthread_join(threads.workers[i], nullptr);
    }
    kdb_http_stop();
    wnotify_close(server.notify);
    free(threads.workers);
    pthread_join(threads.gc, nullptr);
    if (threads.backups)
    {
        pthread_join(threads.backup, nullptr);
    }
    kdb_close_all();
    kdb_free_conf();
}
} // namespace

int main(int argc, char** argv)
{
    log_set_tag(kProgram);
    char* home = w_homedir(argv[0]);
    // Set before any database is opened or thread started, since SQLite looks the variable up
    // itself. The 1 replaces a value inherited from the environment.
    if (setenv("SQLITE_TMPDIR", KDB_TMP_DIR, 1) < 0)
    {
        mwarn("Could not set SQLITE_TMPDIR: %s (%d). SQLite will use the system temporary directory.",
              strerror(errno), errno);
    }
    const Options options = read_command_line(argc, argv);
    if (!home || chdir(home) < 0)
    {
        merror_exit("(1133): Unable to chdir to directory '%s' due to [(%d)-(%s)].", home ? home : "", errno,
                    strerror(errno));
    }
    read_configuration(options, home);
    become_the_daemon(options);

    kdb_server_t server {};
    server.notify = wnotify_init(1);
    if (!server.notify)
    {
        merror_exit("at run_dealer(): wnotify_init(): %s (%d)", strerror(errno), errno);
    }
    // The workers wait on the set with no bound: the stop reaches them through it.
    if (wnotify_add(server.notify, kdb_stop_fd(), WO_READ) < 0)
    {
        merror_exit("at run_dealer(): wnotify_add(%d): %s (%d)", kdb_stop_fd(), strerror(errno), errno);
    }
    // Bound before the threads start, so a failure here ends the process with nothing to join.
    if (kdb_server_bind(&server, KDB_SOCK_PATH) < 0)
    {
        merror_exit("Unable to bind to socket '%s': '%s'. Closing local server.", KDB_SOCK_PATH, strerror(errno));
    }
    kdb_state_set_start_time(kdb_now());
    Threads threads;
    if (!start_threads(server, threads))
    {
        return 1;
    }
    serve_until_stopped(server, threads);
    free(home);
    return 0;
}
