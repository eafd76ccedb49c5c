// The password the legacy port asks of enrolling agents, kept in memory for its listener:
// created on the master's first start, followed on a worker as the cluster copies it.
#include <tv_enroll/legacy_port/enrollment_password.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <text/hex.hpp>
#include <shared/debug_op.h>
#include <shared/file_info.h>
#include <replacing_file/replace_file.h>
#include <tv_enroll/legacy_port/legacy_port_state.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enrollment/wipe_free.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// The one password held in memory and the bookkeeping to follow its file. enrolld_password_init
// fills it at start-up; afterwards run_authpass_watcher and enrolld_password_for_request read and
// replace it under the lock.
struct PasswordState
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // Owned here, and null on a worker until a usable file has arrived. It can be freed by a
    // reload as soon as the lock is released, so requests get copies.
    char* password = nullptr;
    // Time of the file state last looked at, even when its content was refused, so the watcher
    // reads an unchanged file only once.
    time_t mtime = 0;
    // Set by the first request turned away, cleared when a password is loaded.
    bool warned = false;
};

PasswordState g_pass;

// The generated password reaches the file whole or not at all: a torn file
// would stop the next start.
int writeGenerated(const char* path, const char* password)
{
    w_replace_t replacement;
    if (w_replace_open(path, 0660, &replacement) != 0)
    {
        merror_exit("Unable to write authentication password to '%s': %s", path, strerror(errno));
    }
    const size_t length = strlen(password);
    std::string line = std::string(password) + "\n";
    const int fd = w_replace_fd(&replacement);
    // fchmod sets the mode whatever the umask is. A short write counts as a failure: a
    // 64-character password must put 65 bytes in the file, newline included.
    const bool written = fchmod(fd, 0660) == 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(length + 1);
    OPENSSL_cleanse(line.data(), line.size());
    if (!written)
    {
        w_replace_abort(&replacement);
    }
    // The test of written comes first, so a replacement that was aborted above is not committed as
    // well.
    if (!written || w_replace_commit(&replacement) != 0)
    {
        merror_exit("Unable to persist authentication password to '%s'.", path);
    }
    return 0;
}
} // namespace

// Looks at the first line only. *password is a new copy for result 0 and null for every other
// result, so callers can return it without looking at the code.
int w_enrolld_read_password_line(FILE* stream, char** password)
{
    *password = nullptr;
    char buffer[ENROLLD_PASS_LINE + 1];
    if (!fgets(buffer, sizeof(buffer), stream))
    {
        return 1;
    }
    size_t length = strlen(buffer);
    int rc = 0;
    // fgets stores at most 4096 characters here. A line of 4095 characters and its newline still
    // passes, while 4096 characters with no newline among them are refused rather than cut short.
    if (length == ENROLLD_PASS_LINE && buffer[length - 1] != '\n')
    {
        rc = 3;
    }
    else
    {
        // Carriage returns go too, so a file with CRLF line ends gives the same password. Trailing
        // spaces stay and are part of it.
        while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
        {
            buffer[--length] = '\0';
        }
        bool blank = true;
        for (size_t i = 0; i < length && blank; ++i)
        {
            // The cast keeps bytes above 127 from reaching isspace as negative values, for which
            // it is undefined.
            blank = isspace(static_cast<unsigned char>(buffer[i])) != 0;
        }
        // Tested before the length: twenty spaces or three spaces both give 1, whereas "abc" gives
        // 2.
        if (length == 0 || blank)
        {
            rc = 1;
        }
        else if (length < ENROLLD_PASS_MIN)
        {
            rc = 2;
        }
        else
        {
            *password = ENROLLD_CHECKED(strdup(buffer));
        }
    }
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return rc;
}

// 32 random bytes become 64 hex digits, well above ENROLLD_PASS_MIN; the 65th byte is the
// terminator. The caller owns the text.
char* w_generate_random_pass(void)
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
    {
        merror("Unable to generate an enrollment password: the CSPRNG (RAND_bytes) failed.");
        return nullptr;
    }
    char* text = ENROLLD_CHECKED(static_cast<char*>(malloc(65)));
    base::utils::hexInto(bytes, text);
    text[64] = '\0';
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return text;
}

// Generates a password only when the file does not exist. A file that is there but unreadable,
// blank, too short or too long ends the start instead, so a password already handed out to agents
// is not silently replaced.
char* w_enrolld_load_password(const char* path, bool* generated)
{
    *generated = false;
    FILE* stream = fopen(path, "r");
    if (stream)
    {
        char* password = nullptr;
        const int rc = w_enrolld_read_password_line(stream, &password);
        fclose(stream);
        if (rc == 1)
        {
            merror_exit("Invalid password provided in '%s'.", path);
        }
        if (rc == 2)
        {
            merror_exit("Authentication password in '%s' is too short: it must be at least %d bytes. Write a longer "
                        "one, or delete the file to have a random one generated.",
                        path, ENROLLD_PASS_MIN);
        }
        if (rc == 3)
        {
            merror_exit("Authentication password in '%s' is too long.", path);
        }
        return password;
    }
    if (errno != ENOENT)
    {
        merror_exit("Unable to read authentication password from '%s': %s", path, strerror(errno));
    }
    char* password = w_generate_random_pass();
    if (!password)
    {
        merror_exit("Unable to generate random password. Exiting.");
    }
    // Written before it is returned, so no password comes into use that the next start could not
    // read back.
    writeGenerated(path, password);
    *generated = true;
    return password;
}

// Applies the same tests as w_enrolld_load_password but logs and returns -1 instead of exiting. A
// missing file passes, because the start would generate one.
int w_enrolld_check_password_file(const char* path)
{
    FILE* stream = fopen(path, "r");
    if (!stream)
    {
        if (errno == ENOENT)
        {
            return 0;
        }
        merror("Unable to read authentication password from '%s': %s", path, strerror(errno));
        return -1;
    }
    char* password = nullptr;
    const int rc = w_enrolld_read_password_line(stream, &password);
    fclose(stream);
    // Only the verdict is wanted here, so the copy is wiped at once.
    wipeFree(password);
    if (rc == 2)
    {
        merror("Authentication password in '%s' is too short: it must be at least %d bytes. Write a longer one, or "
               "delete the file to have a random one generated.",
               path, ENROLLD_PASS_MIN);
    }
    else if (rc == 3)
    {
        merror("Authentication password in '%s' is too long.", path);
    }
    else if (rc == 1)
    {
        merror("Invalid password provided in '%s'.", path);
    }
    return rc == 0 ? 0 : -1;
}

// The reader for a running daemon: a bad file gives a warning and null, a file that cannot be
// opened gives null without a word. Callers then keep the password they have.
char* w_enrolld_read_password(const char* path)
{
    FILE* stream = fopen(path, "r");
    if (!stream)
    {
        return nullptr;
    }
    char* password = nullptr;
    const int rc = w_enrolld_read_password_line(stream, &password);
    fclose(stream);
    if (rc == 3)
    {
        mwarn("Authentication password in '%s' is too long; ignoring.", path);
    }
    else if (rc == 2)
    {
        mwarn("Authentication password in '%s' is shorter than %d bytes; ignoring.", path, ENROLLD_PASS_MIN);
    }
    else if (rc == 1)
    {
        mwarn("Authentication password in '%s' is invalid or empty; ignoring.", path);
    }
    return password;
}

// A worker may start without a password and pick it up later; the master either has one after this
// call or has exited.
void enrolld_password_init(void)
{
    const char* path = ENROLLD_PASS_FILE;
    if (enroll_legacy_port_state().config->worker_node)
    {
        char* password = w_enrolld_read_password(path);
        enrolld_lock(&g_pass.lock);
        if (password)
        {
            g_pass.password = password;
            g_pass.mtime = get_file_mtime(path);
        }
        enrolld_unlock(&g_pass.lock);
        if (password)
        {
            minfo("Using the enrollment password synchronized from the master node.");
        }
        else
        {
            minfo("Shared-password enrollment is enabled but '%s' has not been synchronized from the master node yet. "
                  "Enrollment requests will be rejected until it is available.",
                  path);
        }
        return;
    }
    bool generated = false;
    g_pass.password = w_enrolld_load_password(path, &generated);
    if (generated)
    {
        minfo("A new enrollment password was generated and written to '%s'", path);
    }
    else
    {
        minfo("Using the existing enrollment password from '%s'. To rotate the password, delete the file and "
              "restart.",
              path);
    }
}

void* run_authpass_watcher(void*)
{
    const char* path = ENROLLD_PASS_FILE;
    while ((*enroll_legacy_port_state().running))
    {
        // Sleeps in one-second steps so that a stop is noticed within about a second instead of
        // five.
        for (int i = 0; i < 5 && (*enroll_legacy_port_state().running); ++i)
        {
            sleep(1);
        }
        if (!(*enroll_legacy_port_state().running))
        {
            break;
        }
        const time_t mtime = get_file_mtime(path);
        if (mtime < 0)
        {
            continue;
        }
        enrolld_lock(&g_pass.lock);
        if (mtime != g_pass.mtime)
        {
            char* password = w_enrolld_read_password(path);
            // The time was taken before the file was read, so a later replacement shows a
            // different time on the next pass. It is stored for a refused file too, or its warning
            // would come back every five seconds.
            g_pass.mtime = mtime;
            if (password)
            {
                if (g_pass.password)
                {
                    minfo("Enrollment password reloaded from '%s'.", path);
                }
                else
                {
                    minfo("Enrollment password synchronized from the master node and now available at '%s'.", path);
                }
                // The old password goes only once a valid new one is in hand.
                wipeFree(g_pass.password);
                g_pass.password = password;
                g_pass.warned = false;
            }
        }
        enrolld_unlock(&g_pass.lock);
    }
    return nullptr;
}

char* enrolld_password_for_request(const char* peer)
{
    const char* path = ENROLLD_PASS_FILE;
    char* copy = nullptr;
    // Starts as true so that the warning below is logged only by the branch that finds no
    // password.
    bool warnedBefore = true;
    enrolld_lock(&g_pass.lock);
    if (enroll_legacy_port_state().config->worker_node)
    {
        const time_t mtime = get_file_mtime(path);
        // A worker looks at the file on each request, so a rotated password counts without waiting
        // for the watcher. While there is no password, the file is read even if its time has not
        // changed.
        if (mtime >= 0 && (!g_pass.password || mtime != g_pass.mtime))
        {
            char* password = w_enrolld_read_password(path);
            if (password)
            {
                wipeFree(g_pass.password);
                g_pass.password = password;
                g_pass.warned = false;
                minfo("Enrollment password reloaded from '%s'.", path);
            }
            g_pass.mtime = mtime;
        }
    }
    if (g_pass.password)
    {
        // The copy stays valid after the lock is released, even if a reload frees the shared one.
        // The caller wipes and frees it.
        copy = ENROLLD_CHECKED(strdup(g_pass.password));
    }
    else
    {
        warnedBefore = g_pass.warned;
        g_pass.warned = true;
    }
    enrolld_unlock(&g_pass.lock);
    if (!copy && !warnedBefore)
    {
        mwarn("Enrollment password required but not available yet. Rejecting request from %s. This is expected while "
              "a worker is syncing the password from the master; this warning will not repeat until the password "
              "becomes available.",
              peer);
    }
    return copy;
}
