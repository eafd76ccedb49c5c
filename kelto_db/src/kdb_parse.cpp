// Dispatch of one text request to its database and command.
#include <kelto_db/kdb_protocol.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <cjson/cJSON.h>
#include <strings.h>
#include <sys/time.h>

#include <kelto_db/kdb_global.h>
#include <kelto_db/kdb_state.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>

#include "kdb_command_args.h"
#include "kdb_commands.h"

namespace
{
using namespace kdb_command;

// Takes one text request apart in place, actor first, then command word, then arguments, and
// routes it to the global or the mitre database. Global commands run through a table that pairs
// each word with its parser, and the word's durability decides whether the transaction is
// committed before the answer stands. Free SQL and the membership generation are handled ahead of
// that table. A handle, once opened, is given back on each path out. Callers that work on the
// global database directly use the pre and post pair at the end instead of a text request.
int backup(kdb_t** kdb, char* args, char* output)
{
    return kdb_parse_global_backup(kdb, args, output);
}

int commit(kdb_t* kdb, char*, char* output)
{
    if (kdb_commit_transaction(kdb) < 0)
    {
        mdebug1("Global DB Cannot end transaction.");
        answer(output, "err Cannot end transaction");
        return -1;
    }
    answer(output, "ok ");
    return 0;
}

// The parser of each word the table serves; what the word needs and when its changes
// become durable come with it. sql and get-membership-generation are served before the table.
struct Command
{
    const kdb_vocabulary::Word* word;
    // Null for backup alone, whose function takes a kdb_t** and so does not fit this signature;
    // runGlobal calls it by name.
    int (*parser)(kdb_t*, char*, char*);
};

using namespace kdb_vocabulary;

// Searched from the top by exact comparison, so the order of rows has no effect on which one is
// found.
constexpr Command kCommands[] = {
    {&kInsertAgent, insertAgent},
    {&kUpdateAgentData, updateAgentData},
    {&kUpdateKeepalive, updateKeepalive},
    {&kSetAgentCredentials, setCredentials},
    {&kUpdateConnectionStatus, updateConnectionStatus},
    {&kUpdateStatusCode, updateStatusCode},
    {&kDeleteAgent, deleteAgent},
    {&kSelectAgentGroup, selectAgentGroup},
    {&kFindGroup, findGroup},
    {&kInsertAgentGroup, insertAgentGroup},
    {&kGetGroupAgents, getGroupAgents},
    {&kDeleteGroup, deleteGroup},
    {&kSelectGroups, selectGroups},
    {&kSyncAgentGroupsGet, syncAgentGroupsGet},
    {&kSetAgentGroups, setAgentGroups},
    {&kSyncAgentInfoGet, syncAgentInfoGet},
    {&kSyncAgentInfoSet, syncAgentInfoSet},
    {&kRecalculateAgentGroupHashes, recalculateHashes},
    {&kDisconnectAgents, disconnectAgents},
    {&kGetAllAgents, getAllAgents},
    {&kGetDistinctGroups, getDistinctGroups},
    {&kGetAgentInfo, getAgentInfo},
    {&kGetAgentsByConnectionStatus, getAgentsByConnectionStatus},
    {&kBackup, nullptr},
    {&kCommit, commit},
};
// The 2 stands for sql and get-membership-generation. A word added to the vocabulary without a row
// here stops the build.
static_assert(std::size(kCommands) + 2 == kWords.size(), "every declared word is served");

// Returns -1 so that callers can pass the failure straight on. At most 32 bytes of the offending
// text are echoed.
int syntaxError(char* output, const char* near)
{
    answer(output, "err Invalid DB query syntax, near '%.32s'", near);
    return -1;
}

// Looks at the first six letters after leading white space, in any case. A query that starts with
// WITH therefore counts as a change and takes the commit path, even if it just reads.
bool isSelect(const char* sql)
{
    while (isspace(static_cast<unsigned char>(*sql)))
    {
        ++sql;
    }
    return strncasecmp(sql, "SELECT", 6) == 0;
}

// A durable command's answer stands only once its transaction is committed. A failed
// commit answers err, and what the command wrote is not kept for a later commit either.
int commitBeforeAnswer(kdb_t* kdb, int result, char* output)
{
    std::string cause;
    // On success the command's own result passes through, so a parser that failed keeps its -1 and
    // its own answer.
    if (kdb_commit_or_undo(kdb, &cause) == 0)
    {
        return result;
    }
    mdebug1("Global DB Cannot end transaction.");
    answer(output, "err Cannot execute Global database query; %s", cause.c_str());
    return -1;
}

// command and args are the two halves of the request cut by parseGlobal; args is null when no
// blank followed the word. The handle comes by address because backup takes it that way, so it is
// read through *kdb after each call.
int runGlobal(kdb_t** kdb, char* command, char* args, char* output)
{
    // The string_view makes this a comparison of contents; two plain char pointers would compare
    // addresses.
    if (command == std::string_view(kSql.word))
    {
        kdb_state_inc(KDB_C_SQL);
        if (!args)
        {
            mdebug1("Global DB Invalid DB query syntax.");
            mdebug2("Global DB query error near: %s", command);
            return syntaxError(output, command);
        }
        struct timeval start;
        gettimeofday(&start, nullptr);
        const char* cause = nullptr;
        cJSON* result = kdb_exec((*kdb)->db, args, &cause);
        const bool select = isSelect(args);
        // Done before the result is checked, so a statement that failed goes through it too.
        if (!select)
        {
            kdb_global_group_hash_cache(2, nullptr);
        }
        if (!result)
        {
            kdb_state_add_time(KDB_C_SQL, kdb_elapsed(&start));
            mdebug1("Global DB Cannot execute SQL query; err database %s/%s.db: %s", KDB_DIR, KDB_GLOB_NAME, cause);
            answer(output, "err Cannot execute Global database query; %s", cause);
            return -1;
        }
        // Free SQL may change anything, agents included.
        const int committed = select ? 0 : commitBeforeAnswer(*kdb, 0, output);
        // Taken after the commit, so the time recorded for sql includes it.
        kdb_state_add_time(KDB_C_SQL, kdb_elapsed(&start));
        // When the commit failed, output already holds its err answer, which the rows must not
        // overwrite.
        if (committed == 0)
        {
            answerJson(output, KDB_OK, result);
        }
        cJSON_Delete(result);
        return committed;
    }
    for (const Command& entry : kCommands)
    {
        if (strcmp(entry.word->word, command) != 0)
        {
            continue;
        }
        const kdb_counter counter = kdb_word_counter(*entry.word);
        // Counted before the argument check, so a request refused for a missing argument still
        // shows in the counter.
        kdb_state_inc(counter);
        if (entry.word->needs_argument && !args)
        {
            mdebug1("Global DB Invalid DB query syntax for %s.", command);
            mdebug2("Global DB query error near: %s", command);
            return syntaxError(output, command);
        }
        struct timeval start;
        gettimeofday(&start, nullptr);
        int result = entry.parser ? entry.parser(*kdb, args, output) : backup(kdb, args, output);
        // Durable words commit now, even when the parser failed. Batched words leave the
        // transaction open and just count the change, and only if they succeeded; kdb_commit_old
        // can commit it later. Other words do neither.
        if (entry.word->durability == Durable)
        {
            result = commitBeforeAnswer(*kdb, result, output);
        }
        else if (entry.word->durability == Batched && result == 0 && (*kdb)->transaction)
        {
            ++(*kdb)->uncommitted;
        }
        kdb_state_add_time(counter, kdb_elapsed(&start));
        return result;
    }
    mdebug1("Invalid DB query syntax.");
    mdebug2("Global DB query error near: %s", command);
    return syntaxError(output, command);
}

int parseGlobal(char* rest, char* output, int peer)
{
    w_inc_global();
    const char* blank = strchr(rest, ' ');
    // Measures the word without changing the text, since the log below may still need the whole
    // line. For "sql SELECT 1" the blank is at 3, head is "sql", and the log reports 8 characters.
    const size_t word = blank ? static_cast<size_t>(blank - rest) : strlen(rest);
    const std::string_view head(rest, word);
    // Credentials and free SQL (which may set them) stay out of the log: the word and a length only.
    if (blank && (head == kInsertAgent.word || head == kSetAgentCredentials.word))
    {
        mdebug2("Global query: %.*s (arguments not logged: they carry credentials)", static_cast<int>(word), rest);
    }
    else if (blank && head == kSql.word)
    {
        mdebug2("Global query: sql (%zu characters not logged)", strlen(blank + 1));
    }
    else
    {
        mdebug2("Global query: %s", rest);
    }
    // Asked by every client once a second or so: answered without the database and its lock.
    if (head == kGetMembershipGeneration.word)
    {
        answer(output, "ok %llu", static_cast<unsigned long long>(kdb_membership_generation()));
        return 0;
    }
    struct timeval start;
    gettimeofday(&start, nullptr);
    kdb_t* kdb = kdb_open_global();
    if (!kdb)
    {
        mdebug2("Couldn't open DB global: %s/%s.db", KDB_DIR, KDB_GLOB_NAME);
        answer(output, "err Couldn't open DB global");
        kdb_state_add_time(KDB_C_OPEN, kdb_elapsed(&start));
        return -1;
    }
    // The handle was obtained even though the database is disabled, so it has to be given back
    // before returning.
    if (!kdb->enabled)
    {
        mdebug2("Database disabled: %s/%s.db.", KDB_DIR, KDB_GLOB_NAME);
        answer(output, "err DB global disabled.");
        kdb_pool_leave(kdb);
        kdb_state_add_time(KDB_C_OPEN, kdb_elapsed(&start));
        return -1;
    }
    kdb_state_add_time(KDB_C_OPEN, kdb_elapsed(&start));
    kdb->peer = peer;
    // The request is cut in two here, after logging. The head view stays valid, as the terminator
    // falls just past its end.
    char* args = strchr(rest, ' ');
    if (args)
    {
        *args++ = '\0';
    }
    const int result = runGlobal(&kdb, rest, args, output);
    // Comes before the handle is given back, while this request still holds it; kdb_global_post
    // keeps the same order.
    kdb_check_rollback(kdb);
    // The file is looked for only after a failure, which spares successful requests the check.
    // Closing the handle does not replace kdb_pool_leave, which still follows.
    if (result == -1)
    {
        const std::string path = std::string(KDB_DIR) + "/" + KDB_GLOB_NAME + ".db";
        if (!is_readable_file(path.c_str()))
        {
            mwarn("DB(%s) not found. This behavior is unexpected, the database will be recreated.", path.c_str());
            kdb_close(kdb, false);
        }
    }
    kdb_pool_leave(kdb);
    return result;
}

int parseMitre(char* rest, char* output)
{
    w_inc_mitre();
    mdebug2("Mitre query: %s", rest);
    kdb_t* kdb = kdb_open_mitre();
    if (!kdb)
    {
        mdebug2("Couldn't open DB mitre: %s/%s.db", KDB_MITRE_DIR, KDB_MITRE_NAME);
        answer(output, "err Couldn't open DB mitre");
        return -1;
    }
    // A second blank after the actor leaves an empty word here, which fails the test below as a
    // syntax error.
    char* sql = strchr(rest, ' ');
    if (sql)
    {
        *sql++ = '\0';
    }
    // Only sql is served, and it needs a blank after it. The database is already open by now, so
    // this refusal must give the handle back too.
    if (strcmp(rest, "sql") != 0 || !sql)
    {
        mdebug1("Invalid DB query syntax.");
        mdebug2("DB query error near: %s", rest);
        kdb_pool_leave(kdb);
        return syntaxError(output, rest);
    }
    kdb_state_inc(KDB_C_MITRE_SQL);
    struct timeval start;
    gettimeofday(&start, nullptr);
    const char* cause = nullptr;
    cJSON* result = kdb_exec(kdb->db, sql, &cause);
    // Stops the clock before the answer is built, so the time covers the query alone.
    kdb_state_add_time(KDB_C_MITRE_SQL, kdb_elapsed(&start));
    int ret = 0;
    if (result)
    {
        answerJson(output, KDB_OK, result);
        cJSON_Delete(result);
    }
    else
    {
        mdebug1("Mitre DB Cannot execute SQL query; err database %s/%s.db: %s", KDB_MITRE_DIR, KDB_MITRE_NAME, cause);
        mdebug2("Mitre DB SQL query: %s", sql);
        answer(output, "err Cannot execute Mitre database query; %s", cause);
        ret = -1;
    }
    kdb_pool_leave(kdb);
    return ret;
}
} // namespace

// Cuts the request up by writing terminators into input, which must therefore be writable and end
// in a null byte; the caller's text is changed afterwards. Returns -1 with an err answer when no
// actor matches.
int kdb_parse(char* input, char* output, int peer)
{
    w_inc_queries_total();
    output[0] = '\0';
    while (*input == ' ' || *input == '\n')
    {
        ++input;
    }
    // An actor with nothing after it has no blank and is refused as a syntax error before the
    // actor is looked at.
    char* rest = strchr(input, ' ');
    if (!rest)
    {
        mdebug1("Invalid DB query syntax.");
        mdebug2("DB query: %s", input);
        return syntaxError(output, input);
    }
    *rest++ = '\0';
    if (strcmp(input, kdb_vocabulary::kActor) == 0)
    {
        return parseGlobal(rest, output, peer);
    }
    if (strcmp(input, "mitre") == 0)
    {
        return parseMitre(rest, output);
    }
    mdebug1("Invalid DB query actor: %s", input);
    answer(output, "err Invalid DB query actor: '%.32s'", input);
    return -1;
}

// Returns the connection with a transaction begun, or null. On null, *out is null as well and
// nothing is held; otherwise the caller keeps the handle until it passes it to kdb_global_post.
sqlite3* kdb_global_pre(kdb_t** out)
{
    *out = nullptr;
    w_inc_queries_total();
    w_inc_global();
    struct timeval start;
    gettimeofday(&start, nullptr);
    kdb_t* kdb = kdb_open_global();
    sqlite3* db = nullptr;
    if (!kdb)
    {
        mdebug2("Couldn't open DB global: %s/%s.db", KDB_DIR, KDB_GLOB_NAME);
    }
    else if (!kdb->enabled)
    {
        mdebug2("Database disabled: %s/%s.db.", KDB_DIR, KDB_GLOB_NAME);
        kdb_pool_leave(kdb);
    }
    else if (kdb_begin_transaction(kdb) < 0)
    {
        mdebug1("Cannot begin transaction");
        kdb_pool_leave(kdb);
    }
    else
    {
        *out = kdb;
        db = kdb->db;
    }
    // Reached by success and failure alike, so failed opens count towards the opening time, as
    // they do in parseGlobal.
    kdb_state_add_time(KDB_C_OPEN, kdb_elapsed(&start));
    return db;
}

// Makes no commit call itself: the caller's changes may stay in the open transaction for a later
// one, such as that of kdb_commit_old.
void kdb_global_post(kdb_t* kdb)
{
    kdb_check_rollback(kdb);
    kdb_pool_leave(kdb);
}
