// Termination signals: the handlers, the shutdown thread's log line and the removal
// of the PID and state files, for the daemons' start-up.
#include <shared/sig_op.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <kelto_paths/kelto_paths.h>

#include <shared/daemon_op.h>
#include <shared/debug_op.h>
#include <shared/file_info.h>
#include <shared/pthreads_op.h>

namespace
{
// Turns a termination signal into an exit by one of two routes. Once the shutdown pipe and its
// thread exist, HandleSIG records the first signal and writes one byte; the thread wakes, logs,
// runs the exit hook, cleans up and ends the process. Before that, or after the pipe fails, the
// handler unlinks the files itself, using paths stored at installation. The atomics carry the
// state between handler and thread, and a g_pipe_write of -1 selects the direct route.
constexpr size_t kPathSize = 512;

// Made at installation so the direct path only calls async-signal-safe functions.
char g_program[256];
char g_pid_prefix[kPathSize];   // var/run/<program>-
char g_state_path[kPathSize];   // var/run/<tag>.state, or empty
std::atomic<int> g_first_signal {0};
std::atomic<int> g_received {0};
std::atomic<int> g_pipe_read {-1};
std::atomic<int> g_pipe_write {-1};
std::atomic<void (*)(void)> g_exit_hook {nullptr};

// With a handler installed, writing to a closed pipe or socket fails with EPIPE instead of ending
// the process. Unlike SIG_IGN, a handler is reset to the default in a program started through
// exec.
void w_sigpipe_handler(int) {}

// Returns the index of the new terminator, so calls can be chained. Text that does not fit is cut.
// The index passed in must be below size, because the terminator is written even when nothing is
// copied.
size_t append(char* buffer, size_t at, size_t size, const char* text)
{
    while (*text && at + 1 < size)
    {
        buffer[at++] = *text++;
    }
    buffer[at] = '\0';
    return at;
}

size_t append_number(char* buffer, size_t at, size_t size, long value)
{
    char digits[24];
    size_t n = 0;
    unsigned long v = value < 0 ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do
    {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < sizeof(digits));
    if (value < 0)
    {
        at = append(buffer, at, size, "-");
    }
    // The digits were produced lowest first: 143 is held as 3, 4, 1 and is copied out backwards.
    while (n > 0 && at + 1 < size)
    {
        buffer[at++] = digits[--n];
    }
    buffer[at] = '\0';
    return at;
}

const char* signal_name(int sig)
{
    const char* name = sigdescr_np(sig);
    return name ? name : "Unknown signal";
}

// Signal context before the shutdown thread runs (or once its pipe broke).
[[noreturn]] void exit_from_handler(int sig)
{
    char path[kPathSize + 32];
    size_t at = append(path, 0, sizeof(path), g_pid_prefix);
    at = append_number(path, at, sizeof(path), static_cast<long>(getpid()));
    append(path, at, sizeof(path), ".pid");
    if (g_program[0] != '\0')
    {
        unlink(path);
    }
    if (g_state_path[0] != '\0')
    {
        unlink(g_state_path);
    }
    char line[160];
    at = append(line, 0, sizeof(line), "(1225): SIGNAL [(");
    at = append_number(line, at, sizeof(line), sig);
    at = append(line, at, sizeof(line), ")-(");
    at = append(line, at, sizeof(line), signal_name(sig));
    at = append(line, at, sizeof(line), ")] Received. Exit Cleaning...\n");
    ssize_t ignored = write(STDERR_FILENO, line, at);
    (void)ignored;
    // _exit runs no atexit functions, so the unlinking above has to be done by hand.
    _exit(1);
}

void* SIGShutdownThread(void*)
{
    const int fd = g_pipe_read.load();
    char byte = 0;
    ssize_t n = 0;
    do
    {
        n = read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    // 0 means end of file and -1 a real error. No reader is left after this, so the write end is
    // set to -1 to make later signals take the direct route.
    if (n != 1)
    {
        g_pipe_write.store(-1);
        merror("The shutdown pipe is unusable. Termination signals will exit directly.");
        return nullptr;
    }
    const int sig = g_first_signal.load();
    minfo("(1225): SIGNAL [(%d)-(%s)] Received. Exit Cleaning...", sig, signal_name(sig));
    if (void (*hook)(void) = g_exit_hook.load())
    {
        hook();
    }
    // Called explicitly because _exit skips the atexit registration; the hook has already run by
    // now.
    w_sig_exit_cleanup();
    // An asked-for stop that completed is a success for the service manager.
    _exit(sig == SIGTERM || sig == SIGINT ? 0 : 1);
}

void install(int sig, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}
} // namespace

// The buffers are filled before any handler is installed, since a signal may arrive at once and
// the direct route reads them. The log tag has to be set earlier for g_state_path to be built. The
// result is that of atexit: non-zero if the clean-up could not be registered.
int StartSIGHandlersEx(const char* program_name, void (*handler)(int))
{
    snprintf(g_program, sizeof(g_program), "%s", program_name ? program_name : "");
    snprintf(g_pid_prefix, sizeof(g_pid_prefix), KELTO_RUN_DIR "/%s-", g_program);
    const char* tag = log_get_tag();
    if (tag != nullptr && strcmp(tag, "unset") != 0)
    {
        snprintf(g_state_path, sizeof(g_state_path), KELTO_RUN_DIR "/%s.state", tag);
    }
    else
    {
        g_state_path[0] = '\0';
    }

    install(SIGHUP, SIG_IGN);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGALRM})
    {
        install(sig, handler);
    }
    install(SIGPIPE, w_sigpipe_handler);
    return atexit(w_sig_exit_cleanup);
}

int StartSIGHandlers(const char* program_name)
{
    return StartSIGHandlersEx(program_name, HandleSIG);
}

void HandleSIG(int sig)
{
    // The interrupted code may be about to read errno, and write can change it.
    const int saved = errno;
    g_received.store(1);
    const int fd = g_pipe_write.load();
    if (fd < 0)
    {
        exit_from_handler(sig);
    }
    int expected = 0;
    // Only the change from 0 succeeds. A SIGINT that follows a SIGTERM still marks g_received, but
    // writes no second byte and leaves the reported signal as it was.
    if (g_first_signal.compare_exchange_strong(expected, sig))
    {
        const char byte = 1;
        ssize_t n = 0;
        do
        {
            n = write(fd, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1)
        {
            exit_from_handler(sig);
        }
    }
    errno = saved;
}

void StartSIGShutdownThread(void)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        merror("Could not create the shutdown pipe: %s (%d). Termination signals will exit directly.", strerror(errno),
               errno);
        return;
    }
    w_descriptor_cloexec(fds[0]);
    w_descriptor_cloexec(fds[1]);
    // A full pipe must make the handler's write fail rather than block the interrupted thread.
    const int flags = fcntl(fds[1], F_GETFL);
    if (flags < 0 || fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) < 0)
    {
        mwarn("Cannot set the shutdown pipe to non-blocking mode: %s (%d)", strerror(errno), errno);
    }
    // The thread loads this as its first step, so it must be stored before the thread is created.
    g_pipe_read.store(fds[0]);
    if (CreateThread(SIGShutdownThread, nullptr) == 0)
    {
        merror_exit("(1109): Unable to create new pthread.");
    }
    // Published last: until then handlers see -1 and exit directly instead of writing to a pipe
    // without a reader.
    g_pipe_write.store(fds[1]);
}

void w_sig_set_exit_hook(void (*hook)(void))
{
    g_exit_hook.store(hook);
}

int w_sig_received(void)
{
    return g_received.load();
}

void w_sig_set_received(int value)
{
    // Keeps the low byte only, so 256 is stored as 0.
    g_received.store(value & 0xFF);
}

void w_sig_exit_cleanup(void)
{
    DeletePID(g_program);
    const char* tag = log_get_tag();
    if (tag != nullptr && strcmp(tag, "unset") != 0)
    {
        DeleteState();
    }
}
