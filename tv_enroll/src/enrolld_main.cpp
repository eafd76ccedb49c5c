// The daemon's life from its command line to its exit: options, configuration, the threads it
// starts and their orderly stop on a signal. The program's main only calls in here.
#include <tv_enroll/enrolld_main.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <config/enrolld_config.h>
#include <config/mconf_config.h>
#include <shared/daemon_op.h>
#include <shared/debug_op.h>
#include <shared/privsep_op.h>
#include <shared/pthreads_op.h>
#include <shared/randombytes.h>
#include <shared/sig_op.h>
#include <shared/unread_options.h>
#include <shared/validate_op.h>
#include <shared/version_op.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/legacy_port/enrollment_password.h>
#include <tv_enroll/answers/enrollment_retry.h>
#include <tv_enroll/tokens/enrollment_token_store.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/local_socket/local_server.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enroll/answers/answered_rotations.h>
#include <tv_enroll/legacy_port/remote_server.h>
#include <tv_enroll/tokens/token_cli.h>

#include <tv_enroll/basics/checked.h>
#include <tv_enroll/basics/paths.h>

// Takes the process from argv to exit. Options land in a CommandLine; a token option is handed to
// the token command-line code and ends the process there. Otherwise the configuration file fills
// enrolld_cfg and the command line's values are laid over it, and the rest of the start reads its
// settings from there. The order matters: the role decides what is loaded and which threads run,
// the user is switched before the PID file and key file are opened, and the tables are filled
// before a thread starts. The main thread then sleeps on enrolld_stop_pipe until the signal
// handler writes to it, and joins the threads.
int enrolld_stop_pipe[2] = {-1, -1};

namespace
{
constexpr const char* kDefaultCiphers = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
constexpr const char* kDefaultUser = "kelto-manager";
// Zero means no stop signal yet. It is atomic because the handler may run on a different thread
// from the main one, which reads it in waitForStop.
std::atomic<int> g_stop_signal {0};

// Shared by the three stop signals. It leaves the logging to waitForStop, because a handler may
// interrupt a thread that holds the logger's or the allocator's lock.
void handler(int signal)
{
    if (signal == SIGHUP || signal == SIGINT || signal == SIGTERM)
    {
        int expected = 0;
        // The exchange succeeds only while the value is still 0, so the first signal is the one
        // reported: a SIGTERM followed by a SIGINT is logged as SIGTERM.
        g_stop_signal.compare_exchange_strong(expected, signal);
        enrolld_running = 0;
        // The library's reconnection waits end with the stop as well.
        w_sig_set_received(signal);
        // The write end is -1 until installStopPath has created the pipe.
        if (enrolld_stop_pipe[1] >= 0)
        {
            const char byte = 'x';
            ssize_t ignored = write(enrolld_stop_pipe[1], &byte, 1);
            (void)ignored;
        }
    }
}

// Ends the process with status 1, for -h as much as for an option nobody recognises. It frees
// home, so the caller must not use it again; a null home is printed as empty text.
[[noreturn]] void enrolld_print_usage(char* home)
{
    const char* p = ENROLLD_PROGRAM;
    print_version_header();
    print_stderr_line("  %s: -[VhdtfP] [-u user] [-g group] [-D dir] [-p port] [-c ciphersuites] [-v path [-s]] [-x "
                      "path] [-k path]",
                      p);
    print_stderr_line("  %s: --create-enrollment-token --address <host> [--port N] [--prefix P] [--ttl 30d] "
                      "[--max-uses N] [--description S] [--embed-ca] [--no-credential]",
                      p);
    print_stderr_line("  %s: --list-enrollment-tokens | --revoke-enrollment-token <id> | --purge-enrollment-tokens "
                      "[--all] [--force] | --show-token[=<token>] [--token-file <path>]",
                      p);
    print_stderr_line("    -V          Version and license message.");
    print_stderr_line("    -h          This help message.");
    print_stderr_line("    -d          Debug mode. Use this parameter multiple times to increase the debug level.");
    print_stderr_line("    -t          Test configuration.");
    print_stderr_line("    -f          Run in foreground.");
    print_stderr_line("    -u <user>   User to run as. Default: %s.", kDefaultUser);
    print_stderr_line("    -g <group>  Group to run as. Default: %s.", kDefaultUser);
    print_stderr_line("    -D <dir>    Directory to chdir into. Default: %s.", home ? home : "");
    print_stderr_line("    -p <port>   Manager port. Default: %d.", 1515);
    print_stderr_line("    -P          Force shared-password enrollment on, even when the configuration sets "
                      "<use_password> to no (it is on by default); password read from %s or generated.",
                      ENROLLD_PASS_FILE);
    print_stderr_line("    -c          TLS 1.3 cipher suite list (default: %s)", kDefaultCiphers);
    print_stderr_line("    -v <path>   Full path to CA certificate used to verify clients.");
    print_stderr_line("    -s          Used with -v, enable source host verification.");
    print_stderr_line("    -x <path>   Full path to server certificate. Default: %s.", KELTO_PORTALD_CERT);
    print_stderr_line("    -k <path>   Full path to server key. Default: %s.", KELTO_PORTALD_KEY);
    print_stderr_line(" ");
    print_stderr_line("  Enrollment tokens (the daemon must be running; mint and revoke only on the master node):");
    print_stderr_line("    --create-enrollment-token   Mint a token for --address <host>; prints the token on stdout.");
    print_stderr_line("      --address <host>          Name (or IP) the agents connect to; must be in the listener "
                      "certificate's SAN.");
    print_stderr_line("      --port <N>                Listener port to write into the token when it differs from the "
                      "configured one.");
    print_stderr_line("      --prefix <P>              URL prefix to write into the token when it differs from the "
                      "configured one.");
    print_stderr_line("      --ttl <30d|12h|45m|90s>   Lifetime. Default: 30 days.");
    print_stderr_line("      --max-uses <N>            Enrollments the token allows. Default: unlimited.");
    print_stderr_line("      --description <text>      Free text shown by --list-enrollment-tokens.");
    print_stderr_line("      --embed-ca                Carry the CA certificate instead of its pin (no /cacerts fetch).");
    print_stderr_line("      --no-credential           Token without credential (public: address and pin only).");
    print_stderr_line("    --list-enrollment-tokens    List the tokens (never their credential).");
    print_stderr_line("    --revoke-enrollment-token <id>");
    print_stderr_line("    --purge-enrollment-tokens   Remove the tokens that can no longer authorise an enrollment "
                      "(revoked, expired or out of uses).");
    print_stderr_line("      --all                     Remove every token instead, the ones still in use included.");
    print_stderr_line("      --force                   Do not ask for confirmation (needed for --all without a "
                      "terminal).");
    print_stderr_line("    --show-token[=<token>]      Decode a token (from the argument, --token-file <path> or stdin) "
                      "without its credential.");
    print_stderr_line(" ");
    free(home);
    exit(1);
}

// Registered with atexit once the PID file exists, so the exits taken earlier in the start do not
// run it. It covers both a later exit() and the return from main.
void enrolld_exit_cleanup(void)
{
    etoken_store_free();
    DeletePID(ENROLLD_PROGRAM);
}

// Puts a heap copy of value in the field; a null value means the option was not given and leaves
// the field alone. The old text is freed before the copy is made, so the field must hold heap
// memory or null, and value must not point into it.
void replaceText(char** field, const char* value)
{
    if (value)
    {
        free(*field);
        *field = ENROLLD_CHECKED(strdup(value));
    }
}

// Returns 0 when the daemon could use the key file under the current identity, -1 after logging
// why not. Neither open mode creates the file, so a configuration test leaves nothing behind.
int enrolld_test_keys_file(const char* user, const char* group, bool need_write)
{
    const char* path = TV_GetKeysFile();
    FILE* stream = fopen(path, need_write ? "r+" : "r");
    if (stream)
    {
        fclose(stream);
        return 0;
    }
    int error = errno;
    const bool missing = error == ENOENT;
    // A file that does not exist is no obstacle when nothing has to be written to it, which is how
    // runTest asks for a disabled daemon.
    if (missing && !need_write)
    {
        return 0;
    }
    if (missing)
    {
        // A missing file is acceptable if it could be created: that takes write and search
        // permission on its directory.
        if (access(KELTO_CONFIG_DIR, W_OK | X_OK) == 0)
        {
            return 0;
        }
        // From here the directory's error is the one reported, for example EACCES instead of the
        // ENOENT that fopen gave.
        error = errno;
    }
    merror("Unable to open %s (key file) for %s as user '%s': %s (%d). It must be owned by %s:%s with mode 0660.",
           path, need_write || missing ? "reading and writing" : "reading", user, strerror(error), error, user,
           group);
    return -1;
}

// Moves the test to the daemon's own user and group, so that the key file check that follows meets
// the same permissions as a real start. Without root the identity cannot be switched and the check
// runs as the caller. Failures exit instead of returning, and the switch is not undone.
int enrolld_test_keys_access(const char* user, const char* group)
{
    if (geteuid() != 0)
    {
        return 0;
    }
    const uid_t uid = Privsep_GetUser(user);
    const gid_t gid = Privsep_GetGroup(group);
    if (uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1))
    {
        merror("(1203): Invalid user '%s' or group '%s' given: %s (%d)", user, group, strerror(errno), errno);
        exit(1);
    }
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (Privsep_SetGroup(gid) < 0)
    {
        merror("(1130): Unable to switch to group '%s' due to [(%d)-(%s)].", group, errno, strerror(errno));
        exit(1);
    }
    if (Privsep_SetUser(uid) < 0)
    {
        merror("(1131): Unable to switch to user '%s' due to [(%d)-(%s)].", user, errno, strerror(errno));
        exit(1);
    }
    return 0;
}

// Decides in runTest, prepareKeysAndSockets and startThreads alike whether the legacy listener
// exists, so its socket and its thread go together. Ask only after configure, since -f clears the
// disabled setting it reads.
bool legacyActive()
{
    return !enrolld_cfg.disabled && enrolld_cfg.remote_enrollment && enrolld_cfg.legacy_enrollment;
}

// Does not look at the disabled setting: runTest tests that itself, and a normal start has already
// exited when it is set.
bool passwordActive()
{
    return enrolld_cfg.use_password && enrolld_cfg.remote_enrollment;
}

// Checks in the order that the privileges allow: configuration, TLS files and password file with
// the rights the test was started with, then the key file as the daemon's user. Exits 0 when all
// hold and 1 when the password or key file check fails.
[[noreturn]] void runTest(const char* user, const char* group)
{
    if (w_mconf_validate(ENROLLD_CONFIG_FILE) != 0)
    {
        merror_exit("(1202): Configuration error at '%s'.", ENROLLD_CONFIG_FILE);
    }
    // The certificate, key and CA are tried only when the legacy listener would use them, so a
    // node without that listener passes without them.
    if (legacyActive() && enrolld_test_tls_material() != 0)
    {
        merror("SSL context setup failed (certificate '%s', key '%s', CA '%s'): the enrollment listener on port %hu "
               "would not start.",
               enrolld_cfg.ssl_manager_cert, enrolld_cfg.ssl_manager_key,
               enrolld_cfg.ssl_agent_ca ? enrolld_cfg.ssl_agent_ca : "none", enrolld_cfg.port);
        merror_exit("(1202): Configuration error at '%s'.", ENROLLD_CONFIG_FILE);
    }
    // Only a node that is clearly the master has its password file checked; a worker, or a role
    // that cannot be worked out (a negative answer), skips this step.
    if (passwordActive() && !enrolld_cfg.disabled && cluster_is_worker_node() == 0 &&
        w_enrolld_check_password_file(ENROLLD_PASS_FILE) < 0)
    {
        exit(1);
    }
    enrolld_test_keys_access(user, group);
    exit(enrolld_test_keys_file(user, group, !enrolld_cfg.disabled) == 0 ? 0 : 1);
}

// The stop path: the signal handler only writes the pipe; the line is logged here.
void waitForStop()
{
    // Wakes on the handler's byte. The byte is not read here, so a signal that arrives between the
    // loop's test and the poll still makes the poll return at once.
    pollfd wait {enrolld_stop_pipe[0], POLLIN, 0};
    while (g_stop_signal.load() == 0 && enrolld_running)
    {
        // The one-second limit bounds the wait when enrolld_running is cleared without a byte in
        // the pipe. The result is not needed, because the loop's condition is tested again after a
        // wake-up, a timeout or an interruption.
        poll(&wait, 1, 1000);
    }
    // Still 0 when the loop ended because enrolld_running was cleared without a signal; no signal
    // line is logged then.
    const int signal = g_stop_signal.load();
    if (signal != 0)
    {
        minfo("(1225): SIGNAL [(%d)-(%s)] Received. Exit Cleaning...", signal, strsignal(signal));
    }
    // The handler stores the signal before it clears this flag and may be running on another
    // thread, so the flag is cleared here too before the threads are joined.
    enrolld_running = 0;
}

// With a null flag pointer, getopt_long returns the TOKEN_OPT value itself, which reaches the
// default case of readCommandLine, so these values must differ from the option letters handled
// there. An optional argument is taken only after an equals sign: --show-token=abc sets optarg,
// while --show-token abc leaves it null. The row of zeros ends the table.
const option kLongOptions[] = {
    {"create-enrollment-token", no_argument, nullptr, TOKEN_OPT_CREATE},
    {"list-enrollment-tokens", no_argument, nullptr, TOKEN_OPT_LIST},
    {"revoke-enrollment-token", required_argument, nullptr, TOKEN_OPT_REVOKE},
    {"purge-enrollment-tokens", no_argument, nullptr, TOKEN_OPT_PURGE},
    {"all", no_argument, nullptr, TOKEN_OPT_ALL},
    {"force", no_argument, nullptr, TOKEN_OPT_FORCE},
    {"show-token", optional_argument, nullptr, TOKEN_OPT_SHOW},
    {"address", required_argument, nullptr, TOKEN_OPT_ADDRESS},
    {"port", required_argument, nullptr, TOKEN_OPT_PORT},
    {"prefix", required_argument, nullptr, TOKEN_OPT_PREFIX},
    {"ttl", required_argument, nullptr, TOKEN_OPT_TTL},
    {"max-uses", required_argument, nullptr, TOKEN_OPT_MAX_USES},
    {"description", required_argument, nullptr, TOKEN_OPT_DESCRIPTION},
    {"embed-ca", no_argument, nullptr, TOKEN_OPT_EMBED_CA},
    {"no-credential", no_argument, nullptr, TOKEN_OPT_NO_CREDENTIAL},
    {"token-file", required_argument, nullptr, TOKEN_OPT_TOKEN_FILE},
    {nullptr, 0, nullptr, 0},
};
} // namespace

// Fills enrolld_cfg from the file and the internal options; returns 0, or -1 when the file or its
// auth section is refused. The command line is not considered here: configure applies it
// afterwards.
int enrolld_read_config(const char* path)
{
    // Set before the file is read, so that values read from it can replace them.
    enrolld_cfg.port = 1515;
    enrolld_cfg.allow_higher_versions = 0;
    mdebug2("Reading configuration '%s'", path);
    if (w_mconf_load(path) != 0)
    {
        return -1;
    }
    // The cluster and logging look-ups of the library read the loaded file.
    w_set_section_provider(w_mconf_get_section);
    cJSON* auth = w_mconf_get_section("auth");
    const int rc = Read_Enrolld_JSON(auth, &enrolld_cfg);
    if (rc >= 0)
    {
        // The legacy listener's setting needs both sections, so auth is kept until this has run
        // and is deleted once, below, for success and failure alike.
        cJSON* remote = w_mconf_get_section("remote");
        w_enrolld_json_legacy_enabled(&enrolld_cfg, auth, remote);
        cJSON_Delete(remote);
    }
    cJSON_Delete(auth);
    if (rc < 0)
    {
        return -1;
    }
    if (!enrolld_cfg.ciphers)
    {
        // A heap copy and not the constant itself, because replaceText frees this field when -c is
        // given.
        enrolld_cfg.ciphers = ENROLLD_CHECKED(strdup(kDefaultCiphers));
    }
    // The last three arguments are the lowest value, the highest value and the default. Together
    // these two options default to a timeout of 1 second and 0 microseconds.
    enrolld_cfg.timeout_sec = getDefine_Int_default("auth", "timeout_seconds", 0, 2147483647, 1);
    enrolld_cfg.timeout_usec = getDefine_Int_default("auth", "timeout_microseconds", 0, 999999, 0);
    // The upper bound stays one below REMOTE_POOL_SIZE, so no setting lets a single source count
    // up to the whole pool.
    enrolld_cfg.max_connections_per_source =
        getDefine_Int_default("auth", "max_connections_per_source", 1, REMOTE_POOL_SIZE - 1, 32);
    enrolld_cfg.handshake_timeout = getDefine_Int_default("auth", "handshake_timeout", 1, REMOTE_IDLE_SECONDS, 10);
    // The lowest accepted value is 0, so the cast to unsigned cannot turn a negative number into a
    // huge limit.
    enrolld_cfg.max_agents = static_cast<uint32_t>(getDefine_Int_default("enrolld", "max_agents", 0, 2147483647, 0));
    enrolld_cfg.purge_delay = getDefine_Int_default("enrolld", "purge_delay", 0, 3600, 120);
    enrolld_cfg.kdb_timeout = getDefine_Int_default("enrolld", "kdb_timeout", 1, 300, 10);
    enrolld_cfg.manager_task_max_pending_deletes =
        getDefine_Int_default("kelto_modules", "manager_task_max_pending_deletes", 0, 1000000, 20000);
    // Both are in seconds. The re-enrollment's credential check is given these two values, read
    // from portald's section, so a change there moves the time window in which an agent's bearer
    // is accepted.
    enrolld_cfg.jwt_max_age = getDefine_Int_default("portald", "jwt_max_age", 1, 43200, 60);
    enrolld_cfg.jwt_clock_skew = getDefine_Int_default("portald", "jwt_clock_skew", 0, 43200, 30);
    return 0;
}

namespace
{
// What the command line asked for; the configuration file fills the rest.
struct CommandLine
{
    int debug {0};
    bool test {false};
    bool foreground {false};
    bool forcePassword {false};
    bool verifyHost {false};
    const char* user {kDefaultUser};
    const char* group {kDefaultUser};
    // Null in this and the next three fields means the option was not given, and the file's value
    // stays. The texts are not copied: they point into argv, which lasts as long as the process.
    const char* ciphers {nullptr};
    const char* ca {nullptr};
    const char* certificate {nullptr};
    const char* key {nullptr};
    // Zero means not given; readCommandLine refuses 0 as a port, so the two cannot be confused.
    long port {0};
    token_cli_options_t tokens {};
};

// home is what -h prints and -D replaces.
CommandLine readCommandLine(int argc, char** argv, char*& home)
{
    // Bad values end the process here, before the configuration is read. The debug level is the
    // one option with an immediate effect, so messages from the rest of the start already obey it.
    CommandLine line;
    int c;
    while ((c = getopt_long(argc, argv, "Vdhtfu:g:D:p:c:v:sx:k:P", kLongOptions, nullptr)) != -1)
    {
        switch (c)
        {
        case 'V': print_version_exit();
        case 'h': enrolld_print_usage(home);
        case 'd':
            ++line.debug;
            log_increase_debug();
            break;
        case 't': line.test = true; break;
        case 'f': line.foreground = true; break;
        case 'u': line.user = optarg; break;
        case 'g': line.group = optarg; break;
        case 'D':
            free(home);
            home = ENROLLD_CHECKED(strdup(optarg));
            break;
        case 'p':
        {
            char* end = nullptr;
            errno = 0;
            line.port = strtol(optarg, &end, 10);
            // Refuses text without a leading number, a number too large for long (errno is ERANGE,
            // which is why errno is cleared first) and a port outside 1 to 65535.
            if (end == optarg || errno != 0 || line.port < 1 || line.port > 65535)
            {
                merror_exit("Invalid port: %s", optarg);
            }
            break;
        }
        case 'c':
            if (w_enrolld_validate_ciphers(optarg) != 0)
            {
                merror_exit("-%c needs a valid list of TLS 1.3 cipher suites", 'c');
            }
            line.ciphers = optarg;
            break;
        case 'v': line.ca = optarg; break;
        case 's': line.verifyHost = true; break;
        case 'x': line.certificate = optarg; break;
        case 'k': line.key = optarg; break;
        case 'P': line.forcePassword = true; break;
        default:
        {
            // Long token options arrive here, and so does the question mark getopt_long returns
            // for an unknown option. A negative answer ends the process with status 1, 0 means the
            // option is not a token option either and prints the usage, and a positive one goes on
            // to the next option.
            const int taken = token_cli_option(&line.tokens, c, optarg, stderr);
            if (taken < 0)
            {
                exit(1);
            }
            if (taken == 0)
            {
                enrolld_print_usage(home);
            }
        }
        }
    }
    return line;
}

// The debug level, the configuration file, then what the command line overrides.
void configure(const CommandLine& line)
{
    // A -d on the command line replaces the configured level instead of adding to it. The level is
    // raised before the file is read, so the debug lines of that reading are shown too.
    if (line.debug == 0)
    {
        const int level = getDefine_Int_default("enrolld", "debug", 0, 2, 0);
        // A configured level of 2 raises the logger twice; under -t it is not applied, and only -d
        // makes a test more talkative.
        for (int i = 0; i < level && !line.test; ++i)
        {
            log_increase_debug();
        }
    }
    if (enrolld_read_config(ENROLLD_CONFIG_FILE) < 0)
    {
        merror_exit("(1202): Configuration error at '%s'.", ENROLLD_CONFIG_FILE);
    }
    // These two switches can only turn a setting on: without -P or -s the file's value stands.
    enrolld_cfg.use_password = line.forcePassword ? 1 : enrolld_cfg.use_password;
    enrolld_cfg.ssl_verify_host = line.verifyHost ? 1 : enrolld_cfg.ssl_verify_host;
    if (line.foreground)
    {
        // With -f the daemon runs even where the file disables it. This has to happen before
        // enrolld_main tests the setting.
        enrolld_cfg.disabled = 0;
    }
    replaceText(&enrolld_cfg.ciphers, line.ciphers);
    replaceText(&enrolld_cfg.ssl_agent_ca, line.ca);
    replaceText(&enrolld_cfg.ssl_manager_cert, line.certificate);
    replaceText(&enrolld_cfg.ssl_manager_key, line.key);
    if (line.port > 0)
    {
        // Already limited to 65535 by readCommandLine, so the cast loses nothing.
        enrolld_cfg.port = static_cast<uint16_t>(line.port);
    }
}

// The node's role and the enrollment tokens; a start that cannot work out its role has failed.
void takeRole()
{
    // Negative when the cluster configuration gives no usable answer. Guessing would be harmful:
    // the role decides whether this node loads the key table and runs the writer.
    const int worker = cluster_is_worker_node();
    if (worker < 0)
    {
        merror("Invalid option at cluster configuration");
        exit(1);
    }
    enrolld_cfg.worker_node = worker == 1 ? 1 : 0;
    etoken_store_init(ENROLLD_TOKENS_FILE);
    // Not fatal, unlike an unknown role: the daemon still serves enrollments that present no
    // token. The store is loaded on a worker as well as on the master.
    if (etoken_store_load() != 0)
    {
        mwarn("Could not load the enrollment tokens from '%s'; enrollments presenting a token will be rejected until "
              "the file is fixed.",
              ENROLLD_TOKENS_FILE);
    }
    else if (etoken_store_count() > 0)
    {
        minfo("%d enrollment token(s) loaded from '%s'.", etoken_store_count(), ENROLLD_TOKENS_FILE);
    }
}

// Into the background unless -f, then the configured group and user.
void becomeDaemon(const CommandLine& line)
{
    // Both names are resolved before anything changes, so a wrong one stops the start while the
    // process is still in the foreground and has its original rights.
    const uid_t uid = Privsep_GetUser(line.user);
    const gid_t gid = Privsep_GetGroup(line.group);
    if (uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1))
    {
        merror_exit("(1203): Invalid user '%s' or group '%s' given: %s (%d)", line.user, line.group, strerror(errno),
                    errno);
    }
    // Taken before goDaemon, so a refusal still ends the start with status 1 before it moves to
    // the background.
    if (LockPID(ENROLLD_PROGRAM) < 0)
    {
        exit(1);
    }
    if (!line.foreground)
    {
        log_set_daemon_mode(1);
        goDaemon();
    }
    // Group before user here as well: after the user is switched the process no longer has the
    // right to change its group.
    if (Privsep_SetGroup(gid) < 0)
    {
        merror_exit("(1130): Unable to switch to group '%s' due to [(%d)-(%s)].", line.group, errno, strerror(errno));
    }
    if (Privsep_SetUser(uid) < 0)
    {
        merror_exit("(1131): Unable to switch to user '%s' due to [(%d)-(%s)].", line.user, errno, strerror(errno));
    }
}

// The stop pipe, the signal handlers and the PID file.
void installStopPath()
{
    // The stop pipe exists whether or not the listener runs: the main thread waits on it.
    if (pipe2(enrolld_stop_pipe, O_CLOEXEC) != 0 || fcntl(enrolld_stop_pipe[0], F_SETFL, O_NONBLOCK) != 0)
    {
        merror("Failed to create stop pipe");
        exit(1);
    }
    struct sigaction action {};
    action.sa_handler = handler;
    // Interrupted calls that can be restarted carry on in whichever thread took the signal. A poll
    // is not among them on Linux: it returns with EINTR whatever this flag says.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A peer that closes its connection early then causes a failed write with EPIPE, instead of a
    // signal that would kill the daemon.
    signal(SIGPIPE, SIG_IGN);
    // Runs after becomeDaemon, so the PID recorded is that of the process that stays.
    if (CreatePID(ENROLLD_PROGRAM, getpid()) < 0)
    {
        merror_exit("(1212): Unable to create PID file.");
    }
    atexit(enrolld_exit_cleanup);
    minfo("Started (pid: %d).", getpid());
}

// The key file, the password, the legacy listener's socket and, on the master, the
// key table with its journals.
void prepareKeysAndSockets()
{
    // Append mode creates the file when it is missing and leaves existing keys untouched. As the
    // user has been switched by now, it also proves that the daemon itself may write there, on a
    // worker too.
    FILE* keys = fopen(TV_GetKeysFile(), "a");
    if (!keys)
    {
        merror("Unable to open %s (key file)", TV_GetKeysFile());
        exit(1);
    }
    fclose(keys);
    if (passwordActive())
    {
        enrolld_password_init();
    }
    if (legacyActive())
    {
        enrolld_remote_setup();
        minfo(enrolld_cfg.use_password ? "Accepting connections on port %hu. Shared-password enrollment is required."
                                       : "Accepting connections on port %hu. No password required.",
              enrolld_cfg.port);
    }
    srandom_init();
    get_system_info_string();
    enrolld_writer_reset();
    // Only the master owns the key table. It is filled before the purge recovery and the identity
    // journal's reconciliation, and that journal is loaded before it is reconciled. All of it ends
    // before startThreads, so the first request finds the table and the kept answers of earlier
    // rotations in place.
    if (!enrolld_cfg.worker_node)
    {
        TV_PassEmptyKeyfile();
        TV_ReadKeys(&enrolld_keys, KEYS_RAW, !enrolld_cfg.purge);
        TV_ReadTimestamps(&enrolld_keys);
        purge_startup_recover();
        identity_journal_load();
        identity_journal_reconcile();
        w_reenroll_answered_load();
        enrolld_enrollment_answered_load();
        enrolld_writer_open();
    }
}

// A pthread_t has no value that means "no thread", hence the flags, which joinThreads checks. The
// local server needs none: without it startThreads fails and nothing is joined.
struct Threads
{
    pthread_t local {};
    pthread_t remote {};
    pthread_t writer {};
    pthread_t watcher {};
    bool remoteStarted {false};
    bool writerStarted {false};
    bool watcherStarted {false};
};

// The local server always, the legacy listener when active, the key writer on the
// master or the password watcher on a worker; false when a needed one failed.
bool startThreads(Threads& threads)
{
    // pthread_create returns its error and does not set errno, so rc is what strerror gets. After
    // a false the threads already started are not joined: enrolld_main returns 1 and the end of
    // the process takes them along.
    int rc = pthread_create(&threads.local, nullptr, run_local_server, nullptr);
    if (rc != 0)
    {
        merror("Couldn't create thread: %s", strerror(rc));
        return false;
    }
    if (legacyActive())
    {
        rc = pthread_create(&threads.remote, nullptr, run_remote_server, nullptr);
        if (rc != 0)
        {
            merror("Couldn't create thread: %s", strerror(rc));
            return false;
        }
        threads.remoteStarted = true;
    }
    else
    {
        minfo("Port %hu was set as disabled.", enrolld_cfg.port);
    }
    if (!enrolld_cfg.worker_node)
    {
        rc = pthread_create(&threads.writer, nullptr, run_writer, nullptr);
        if (rc != 0)
        {
            merror("Couldn't create thread: %s", strerror(rc));
            return false;
        }
        threads.writerStarted = true;
    }
    else if (enrolld_cfg.use_password)
    {
        rc = pthread_create(&threads.watcher, nullptr, run_authpass_watcher, nullptr);
        if (rc != 0)
        {
            merror("Couldn't create authpass watcher thread: %s", strerror(rc));
        }
        // A watcher that did not start is logged but does not stop the worker; the flag only keeps
        // joinThreads from joining it.
        threads.watcherStarted = rc == 0;
    }
    return true;
}

// After the stop: every thread joined, the writer woken to finish its queue first.
void joinThreads(Threads& threads)
{
    // The servers are joined before the writer, so no request of theirs can queue more work once
    // the writer is told to finish.
    pthread_join(threads.local, nullptr);
    if (threads.remoteStarted)
    {
        pthread_join(threads.remote, nullptr);
    }
    if (threads.writerStarted)
    {
        // Signalled with the key lock held, so the wake-up cannot fall between a test of the stop
        // flag made under that lock and the wait that follows it.
        enrolld_keys_lock_take();
        enrolld_signal(&enrolld_writer_cond);
        enrolld_keys_lock_release();
        pthread_join(threads.writer, nullptr);
        // Waits for the writer's end, so the journal is not discarded under a thread still working
        // through its queue.
        purge_journal_discard();
    }
    if (threads.watcherStarted)
    {
        pthread_join(threads.watcher, nullptr);
    }
}
} // namespace

// Returns 0 after an orderly stop and 1 when a needed thread could not be created; many earlier
// failures exit on their own.
int enrolld_main(int argc, char** argv)
{
    // Must come before the parts are used: the re-enrollment, for one, reaches its configuration
    // only through the state handed in at start-up.
    enrolld_hand_in_parts();
    enrolld_remote_pool_clear();
    log_set_tag(ENROLLD_PROGRAM);
    // Owned by this function, though readCommandLine may swap it for another heap copy or free it
    // through the usage text.
    char* home = w_homedir(argv[0]);
    if (!home || chdir(home) < 0)
    {
        merror_exit("(1133): Unable to chdir to directory '%s' due to [(%d)-(%s)].", home ? home : "", errno,
                    strerror(errno));
    }
    CommandLine line = readCommandLine(argc, argv, home);
    if (line.tokens.any_token_option)
    {
        // Token commands end here with their own status: this process reads no daemon
        // configuration, switches no user and writes no PID file for them.
        exit(token_cli_run(&line.tokens, stdin, stdout, stderr));
    }
    configure(line);
    thread_stack_size_init();
    // Every option the start reads is read by now; its sections' others no daemon reads.
    if (w_report_unread_options(ENROLLD_PROGRAM, line.test) > 0 && line.test)
    {
        // Only a test fails over options that no daemon reads; a normal start reports them and
        // goes on.
        exit(1);
    }
    // Comes before the disabled check, so the configuration of a disabled daemon can be tested as
    // well.
    if (line.test)
    {
        runTest(line.user, line.group);
    }
    if (enrolld_cfg.disabled)
    {
        mdebug1("Daemon is disabled. Closing.");
        // Status 0, because being disabled is a valid configuration and not a failed start.
        exit(0);
    }
    mdebug1("Kelto home directory: %s", home);
    // Runs before becomeDaemon, so a bad cluster configuration ends the start while it is still in
    // the foreground, and the tokens are read with the rights the daemon was started with.
    takeRole();
    becomeDaemon(line);
    installStopPath();
    prepareKeysAndSockets();
    Threads threads;
    if (!startThreads(threads))
    {
        return 1;
    }
    waitForStop();
    joinThreads(threads);
    minfo("Exiting...");
    free(home);
    return 0;
}
