// Rotation of the logs into dated archives and the removal of old ones, for the
// module host.
#include <shared/log_rotate.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <shared/debug_op.h>
#include <shared/file_copy.h>
#include <shared/string_op.h>

namespace
{
constexpr size_t kPathSize = 4096;
constexpr time_t kDay = 86400;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The one source of time for rotation and removal; TEST_w_rotate_log_set_clock swaps it.
time_t (*g_now)(void) = kelto_clock_real()->now;

time_t now()
{
    return g_now();
}

bool isRegular(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool makeDirectory(const char* path)
{
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
    {
        return true;
    }
    // EEXIST is accepted because another process may make the directory between the stat and this
    // call.
    if (mkdir(path, 0770) != 0 && errno != EEXIST)
    {
        merror("(1107): Could not create directory '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        return false;
    }
    return true;
}

bool regularOrCompressed(const char* path)
{
    char compressed[kPathSize];
    tv_snprintf(compressed, sizeof compressed, "%s.gz", path);
    return isRegular(path) || isRegular(compressed);
}

// Day 5 with extension "log" gives "kelto-05.log" for counter 0 and "kelto-05-002.log" for counter
// 2. The out buffer must hold kPathSize bytes.
void archiveName(char* out, const char* month_dir, int day, int counter, const char* ext)
{
    if (counter == 0)
    {
        tv_snprintf(out, kPathSize, "%s/kelto-%02d.%s", month_dir, day, ext);
    }
    else
    {
        tv_snprintf(out, kPathSize, "%s/kelto-%02d-%03d.%s", month_dir, day, counter, ext);
    }
}

// Moves one current file into the day's archives; false when the shift failed.
bool rotateFile(const char* current, const char* month_dir, int day, const char* ext, int compress, int max_rotations)
{
    char target[kPathSize];
    int counter = 0;
    archiveName(target, month_dir, day, counter, ext);
    // Stops at the first free slot, so counter ends as the number of taken slots in an unbroken
    // run from 0.
    while (regularOrCompressed(target))
    {
        archiveName(target, month_dir, day, ++counter, ext);
    }
    if (counter == max_rotations)
    {
        if (max_rotations == 1)
        {
            archiveName(target, month_dir, day, 0, ext);
        }
        else
        {
            // The day is full, so its oldest archive is dropped. With max_rotations 3 and slots 0,
            // 1 and 2 taken, 1 moves onto 0 and 2 onto 1, and the new file gets slot 2. The order
            // must be ascending: each move overwrites a slot whose content is the oldest or has
            // already moved down.
            for (int k = 1; k < max_rotations; ++k)
            {
                char from[kPathSize];
                char to[kPathSize];
                archiveName(from, month_dir, day, k, ext);
                archiveName(to, month_dir, day, k - 1, ext);
                if (w_rotate_log_move(from, to) != 0)
                {
                    return false;
                }
            }
            archiveName(target, month_dir, day, max_rotations - 1, ext);
        }
    }
    if (isRegular(current))
    {
        // A failed rename is logged but still returns true, so the caller goes on with the next
        // log and the removal of old ones; only a failed shift makes it stop.
        if (rename_ex(current, target) != 0)
        {
            merror("Couldn't rename '%s' to '%s': %s", current, target, strerror(errno));
        }
        else if (compress)
        {
            TV_CompressLog(target);
        }
    }
    return true;
}

// Whatever follows the digits is ignored, so "05-002.log.gz" gives 5. The callers' limits of 2 and
// 9 digits also keep number within an int. Without a digit it returns false and value is 0.
bool leadingNumber(const char* text, int max_digits, int* value)
{
    int digits = 0;
    int number = 0;
    while (digits < max_digits && isdigit(static_cast<unsigned char>(text[digits])))
    {
        number = number * 10 + (text[digits] - '0');
        ++digits;
    }
    *value = number;
    return digits > 0;
}

int monthIndex(const char* name)
{
    for (int i = 0; i < 12; ++i)
    {
        if (strcmp(name, kMonths[i]) == 0)
        {
            return i;
        }
    }
    return -1;
}

// The day comes from the file name and the year and month from the directories; the file's own
// times play no part, so copying or touching an archive does not extend its life.
void removeFromMonth(const char* dir, int year, int month, time_t cutoff)
{
    DIR* entries = opendir(dir);
    if (entries == nullptr)
    {
        merror("Couldn't open directory '%s' to delete old logs: %s", dir, strerror(errno));
        return;
    }
    while (const dirent* entry = readdir(entries))
    {
        int day = 0;
        if (strncmp(entry->d_name, "kelto-", 6) != 0 || !leadingNumber(entry->d_name + 6, 2, &day))
        {
            continue;
        }
        struct tm date {};
        date.tm_year = year - 1900;
        date.tm_mon = month;
        date.tm_mday = day;
        // A negative tm_isdst lets mktime work out whether summer time applied at that day's local
        // midnight.
        date.tm_isdst = -1;
        if (mktime(&date) > cutoff)
        {
            continue;
        }
        char path[kPathSize];
        // A path that does not fit is skipped, because the cut text could name another file to
        // unlink.
        if (snprintf(path, sizeof path, "%s/%s", dir, entry->d_name) >= static_cast<int>(sizeof path))
        {
            continue;
        }
        mdebug2("Removing old log '%s'", path);
        unlink(path);
    }
    closedir(entries);
}
} // namespace

void TEST_w_rotate_log_set_clock(const kelto_clock_t* clock)
{
    g_now = kelto_clock_or_real(clock).now;
}

// Moves an archive in whichever form it has, the .gz first, and keeps that form at the target. An
// empty source slot is no error and returns 0; -1 means the rename failed.
int w_rotate_log_move(const char* from, const char* to)
{
    char from_gz[kPathSize];
    char to_gz[kPathSize];
    tv_snprintf(from_gz, sizeof from_gz, "%s.gz", from);
    tv_snprintf(to_gz, sizeof to_gz, "%s.gz", to);
    const char* source = isRegular(from_gz) ? from_gz : isRegular(from) ? from : nullptr;
    // This compares pointers, not texts: source is from_gz itself when the compressed form was
    // chosen.
    const char* target = source == from_gz ? to_gz : to;
    if (source == nullptr)
    {
        return 0;
    }
    if (rename(source, target) != 0)
    {
        merror("Couldn't rename rotated log '%s' to '%s': '%s'", source, target, strerror(errno));
        return -1;
    }
    // The other form of the target is an older archive of the same slot.
    unlink(source == from_gz ? to : to_gz);
    return 0;
}

void remove_old_logs(int keep_days)
{
    // The extra day keeps keep_days full days besides today. With keep_days 7 on the 20th at 10:00
    // the cutoff is the 12th at 10:00: archives of the 12th, dated at its midnight, go, and those
    // of the 13th stay.
    const time_t cutoff = now() - static_cast<time_t>(keep_days + 1) * kDay;
    DIR* years = opendir(LOG_ARCHIVE_DIR);
    if (years == nullptr)
    {
        merror("Couldn't open directory '%s' to delete old logs: %s", LOG_ARCHIVE_DIR, strerror(errno));
        return;
    }
    while (const dirent* year_entry = readdir(years))
    {
        int year = 0;
        // Names without a leading digit are passed over, which also covers "." and "..".
        if (!leadingNumber(year_entry->d_name, 9, &year))
        {
            continue;
        }
        char year_dir[kPathSize];
        tv_snprintf(year_dir, sizeof year_dir, "%s/%s", LOG_ARCHIVE_DIR, year_entry->d_name);
        DIR* months = opendir(year_dir);
        if (months == nullptr)
        {
            merror("Couldn't open directory '%s' to delete old logs: %s", year_dir, strerror(errno));
            continue;
        }
        while (const dirent* month_entry = readdir(months))
        {
            if (strcmp(month_entry->d_name, ".") == 0 || strcmp(month_entry->d_name, "..") == 0)
            {
                continue;
            }
            char month_dir[kPathSize];
            tv_snprintf(month_dir, sizeof month_dir, "%s/%s", year_dir, month_entry->d_name);
            const int month = monthIndex(month_entry->d_name);
            // Only the names in kMonths, which w_rotate_log also uses to build the path, are
            // entered; other entries are reported and left as they are.
            if (month < 0)
            {
                mwarn("Unexpected folder '%s'", month_dir);
                continue;
            }
            removeFromMonth(month_dir, year, month, cutoff);
        }
        closedir(months);
    }
    closedir(years);
}

void w_rotate_log(int compress, int keep_days, int daily, int rotate_json, int max_rotations)
{
    time_t reference = now();
    if (daily)
    {
        minfo("Running daily rotation of log files.");
        // The daily run files the logs under the day before: on 1 May they go to Apr as day 30,
        // with the year and month directories taken from the same shifted time.
        reference -= kDay;
    }
    else
    {
        minfo("Rotating '%s' file: Maximum size reached.", rotate_json ? LOGJSONFILE : LOGFILE);
    }
    struct tm date {};
    localtime_r(&reference, &date);
    char year_dir[kPathSize];
    char month_dir[kPathSize];
    tv_snprintf(year_dir, sizeof year_dir, "%s/%d", LOG_ARCHIVE_DIR, date.tm_year + 1900);
    tv_snprintf(month_dir, sizeof month_dir, "%s/%s", year_dir, kMonths[date.tm_mon]);
    // mkdir makes one level at a time, so the parents must come first.
    if (!makeDirectory(LOG_ARCHIVE_DIR) || !makeDirectory(year_dir) || !makeDirectory(month_dir))
    {
        return;
    }
    // With 0, a free first slot would already equal the limit in rotateFile and the target would
    // get the number -1.
    if (max_rotations < 1)
    {
        max_rotations = 1;
    }
    // A rotation by size touches only the log that reached its limit; a daily one takes both.
    if (daily || !rotate_json)
    {
        if (!rotateFile(LOGFILE, month_dir, date.tm_mday, "log", compress, max_rotations))
        {
            return;
        }
    }
    struct stat st {};
    // A missing or empty JSON log is not archived, so it uses up no slot.
    if ((daily || rotate_json) && stat(LOGJSONFILE, &st) == 0 && st.st_size > 0)
    {
        if (!rotateFile(LOGJSONFILE, month_dir, date.tm_mday, "json", compress, max_rotations))
        {
            return;
        }
    }
    minfo("Starting new log after rotation.");
    remove_old_logs(keep_days);
}
