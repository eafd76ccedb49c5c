// The module host's start-up and stop: options, home, privileges, module list and
// threads, for its main.
#include <stationd/startup.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <config/mconf_config.h>
#include <daemon_clients/keltodb_op.h>
#include <shared/daemon_op.h>
#include <shared/debug_op.h>
#include <shared/nofile_limit.h>
#include <shared/paths.h>
#include <shared/privsep_op.h>
#include <shared/pthreads_op.h>
#include <shared/unread_options.h>
#include <shared/version_op.h>
#include <stationd/hostOptions.h>
#include <stationd/lifecycle.h>
#include <stationd/moduleLibrary.h>
#include <stationd/moduleList.h>
#include <stationd/moduleTable.h>
#include <stationd/processEnd.h>
#include <stationd/queryServer.h>

namespace
{
// Help goes to standard error and ends with status 1, for -h as well as for a bad option. The
// noreturn mark is what lets the case labels in km_main call it without a break.
[[noreturn]] void usage(const char* program)
{
    print_stderr_line("%s %s - module host of the manager", KM_PROGRAM, KELTO_VERSION);
    print_stderr_line(" ");
    print_stderr_line("Usage: %s -[V|d|f|h|t] [-u <user>] [-c <config>]", program);
    print_stderr_line(" ");
    print_stderr_line("    -V    Version and license message.");
    print_stderr_line("    -d    Increase debug mode.");
    print_stderr_line("    -f    Run in foreground.");
    print_stderr_line("    -h    Print this help.");
    print_stderr_line("    -t    Test configuration.");
    print_stderr_line("    -c <config> Configuration file to use (default: %s).", MANAGER_CONFIG_FILE);
    print_stderr_line("    -u <user> Run as user (default: %s).", KM_DEFAULT_USER);
    exit(1);
}

// Switches the group before the user: once the process runs as an ordinary user it may no longer
// change its group. Each failed step ends in merror_exit, so a return means that both switches
// hold.
void dropPrivileges(const char* user)
{
    const uid_t uid = Privsep_GetUser(user);
    const gid_t gid = Privsep_GetGroup(KM_GROUP);
    // A lookup reports failure as -1, which the cast turns into the id type so that the comparison
    // matches.
    if (uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1))
    {
        merror_exit("(1203): Invalid user '%s' or group '%s' given: %s (%d)", user, KM_GROUP, strerror(errno), errno);
    }
    if (Privsep_SetGroup(gid) < 0)
    {
        merror_exit("(1130): Unable to switch to group '%s' due to [(%d)-(%s)].", KM_GROUP, errno, strerror(errno));
    }
    if (Privsep_SetUser(uid) < 0)
    {
        merror_exit("(1131): Unable to switch to user '%s' due to [(%d)-(%s)].", user, errno, strerror(errno));
    }
    // Real and effective ids are both compared, because a switch of the effective id alone would
    // leave the old identity within reach.
    if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid)
    {
        merror_exit("Privilege drop to '%s:%s' could not be verified.", user, KM_GROUP);
    }
    km_set_socket_group(gid);
}

// Past start-up only a critical error calls exit: end at once with its status,
// before static objects that module threads still use are destroyed.
void exitAfterCritical(void)
{
    // The PID file has to go here, since _exit runs no further handlers. _exit also sets the final
    // status: 1, whatever value exit was called with.
    km_remove_pid_file();
    _exit(1);
}

void* queryThread(void* data)
{
    return kmcom_main(data);
}
} // namespace

// Gives a heap copy that the caller frees. With start_dir "/srv" or "/srv/", "a.conf" becomes
// "/srv/a.conf"; "/a.conf" stays as it is.
char* km_resolve_config_path(const char* path, const char* start_dir)
{
    std::string resolved;
    // start_dir is null when getcwd failed. The relative path is then kept unchanged and is looked
    // up from the home, as km_main has changed directory by that time.
    if (path[0] == '/' || start_dir == nullptr || start_dir[0] == '\0')
    {
        resolved = path;
    }
    else
    {
        resolved = start_dir;
        if (resolved.back() != '/')
        {
            resolved += '/';
        }
        resolved += path;
    }
    char* copy = strdup(resolved.c_str());
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}

void km_main(int argc, char** argv)
{
    log_set_tag(KM_PROGRAM);
    // Taken before chdir, because a relative -c path counts from the directory the user started
    // in. getcwd allocates the buffer, which is freed after the option loop.
    char* start_dir = getcwd(nullptr, 0);
    char* home = w_homedir(argv[0]);
    if (chdir(home) != 0)
    {
        merror_exit("(1133): Unable to chdir to directory '%s' due to [(%d)-(%s)].", home, errno, strerror(errno));
    }
    km_set_library_dir(home);
    km_read_debug_option();

    int debug = 0;
    int foreground = 0;
    int test = 0;
    const char* user = KM_DEFAULT_USER;
    char* config = nullptr;
    int option = 0;
    while ((option = getopt(argc, argv, "Vdfhtu:c:")) != -1)
    {
        switch (option)
        {
            case 'V': print_version_exit();
            case 'd':
                log_increase_debug();
                ++debug;
                break;
            case 'f': foreground = 1; break;
            case 'h': usage(argv[0]);
            // A test also sets foreground, so it can't reach goDaemon and its result goes back to
            // the caller as exit status.
            case 't':
                test = 1;
                foreground = 1;
                break;
            case 'u': user = optarg; break;
            case 'c':
                // With several -c options the last one wins; the copy made for the earlier one is
                // released first.
                free(config);
                config = km_resolve_config_path(optarg, start_dir);
                break;
            default: print_stderr_line(" "); usage(argv[0]);
        }
    }
    free(start_dir);
    // Any -d on the command line replaces the configured level. Without one, a configured debug of
    // 2 raises the level twice.
    if (debug == 0)
    {
        for (int i = 0; i < km_host_options()->debug; ++i)
        {
            log_increase_debug();
        }
    }
    mdebug1("Kelto home directory: %s", home);
    km_read_rlimit_option();
    // Raising a hard limit takes privilege, so this comes before dropPrivileges.
    w_raise_nofile_limit(km_host_options()->rlimit_nofile, "kelto_modules.rlimit_nofile");
    thread_stack_size_init();

    dropPrivileges(user);
    umask(0007);

    const char* config_path = config != nullptr ? config : MANAGER_CONFIG_FILE;
    const int built = km_initialize_default_modules(config_path);
    // A negative result ends every start, a positive one only a test; a normal start carries on
    // with it.
    if (built < 0 || (built > 0 && test))
    {
        exit(1);
    }
    if (!test && LockPID(KM_PROGRAM) < 0)
    {
        exit(1);
    }
    if (!foreground)
    {
        // Daemonizing changes the pid and keeps only the calling thread, so it precedes CreatePID
        // and the start of any module.
        goDaemon();
    }
    if (km_check() < 0)
    {
        mdebug1("No configuration defined. Exiting...");
        exit(0);
    }
    // Every option the start reads is read by now, the modules' too; its sections' others no daemon reads.
    if (w_report_unread_options(KM_PROGRAM, test) > 0 && test)
    {
        exit(1);
    }
    if (test)
    {
        exit(w_mconf_validate(config_path) == 0 ? 0 : 1);
    }
    // Registered only now because the handler would turn the exits above, such as 0 for a passed
    // test, into status 1.
    atexit(exitAfterCritical);
    if (CreatePID(KM_PROGRAM, getpid()) != 0)
    {
        merror_exit("Couldn't create PID file: (%s)", strerror(errno));
    }
    minfo("Started (pid: %d).", getpid());
    mdebug1("Available processors: %d", get_nproc());

    km_signals_configure(foreground);
    // Reconnection pauses to the database daemon end with the stop like every other wait.
    static const kelto_clock_t untilStop {nullptr, nullptr, [](int64_t ms) {
        km_sleep_interruptible(static_cast<unsigned int>(ms / 1000));
    }};
    // The clock is set before the modules start, so their threads find it in place. It is static
    // because the pointer is still in use after this call.
    kdbc_set_clock(&untilStop);
    km_start_modules();
    pthread_t query {};
    if (CreateThreadJoinable(&query, queryThread, nullptr) != 0)
    {
        merror_exit("(1109): Unable to create new pthread.");
    }

    const int signum = km_wait_shutdown_signal();
    mdebug2("Signal received: %d, handling.", signum);
    // sleep returns the seconds left when a signal cuts it short, so the loop goes on until the
    // full second has passed.
    for (unsigned int left = 1; left > 0;)
    {
        left = sleep(left);
    }
    mdebug1("Shutting down Kelto modules.");
    km_stop_modules(KM_STOP_BUDGET_MS);
    km_shutdown_flag.store(1);
    // This join has no time limit: kmcom_main must return once the shutdown flag is set, or the
    // process hangs here.
    pthread_join(query, nullptr);
    km_remove_pid_file();
    // Threads that ignored their stop, and the reapers, end with the process.
    _exit(0);
}
