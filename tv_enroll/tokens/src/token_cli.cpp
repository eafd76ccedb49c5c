// The operator's token options of kelto-manager-enrolld (create, list, revoke, purge, show):
// each sends one request to the running daemon over auth.sock and prints its answer.
#include <tv_enroll/tokens/token_cli.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <config/enrolld_config.h>
#include <socket_vocabulary/auth_vocabulary.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enrollment/enrollment_token.h>
#include <tv_net/tv_net.h>

namespace members = auth_vocabulary::members;

namespace
{
// Collects the token options of the command line and carries out the one action they select. The
// option parser calls token_cli_option() per option to fill a token_cli_options_t, and
// token_cli_run() then picks the matching run function. Create, list, revoke and purge build a
// request, pass it through cli_request() to the daemon's socket and let checked() separate data
// from errors; show decodes the token locally without contacting the daemon. Errors go to `err`
// and the run functions return 0 or 1 as the exit status.
constexpr size_t kMaxAnswer = 7405568;
// Longest line cli_read_token() takes in, counted without the terminating null.
constexpr size_t kMaxTokenText = 16384;

// Returns -1 so that option handlers can print and refuse in a single return statement.
int bad(FILE* err, const char* text)
{
    fprintf(err, "%s\n", text);
    return -1;
}

// strtoull() by itself would skip leading blanks and accept a sign, turning "-1" into a huge
// positive value, so anything but digits is refused beforehand. Null and empty text fail as well.
bool plainDigits(const char* text)
{
    return text && *text && strspn(text, "0123456789") == strlen(text);
}

// Repeating the same action is accepted; a second, different one is an error and leaves the first
// in place.
int setAction(token_cli_options_t* options, token_cli_action_t action, FILE* err)
{
    if (options->action != TOKEN_CLI_NONE && options->action != action)
    {
        return bad(err, "ERROR: give only one of --create-enrollment-token, --list-enrollment-tokens, "
                        "--revoke-enrollment-token or --show-token");
    }
    options->action = action;
    return 1;
}

// Returns 1 and sets `out`, or prints the reason and returns -1 with `out` untouched. Both bounds
// have to be zero or more, since they are compared as unsigned: for --port with 1 to 65535,
// "70000" is refused and "443" is stored.
int readNumber(const char* argument, const char* option, long minimum, long maximum, int64_t* out, FILE* err)
{
    if (!plainDigits(argument))
    {
        fprintf(err, "ERROR: %s needs a numeric argument\n", option);
        return -1;
    }
    // strtoull() reports overflow through errno and does not reset it on success, so an old value
    // has to be cleared first.
    errno = 0;
    const unsigned long long value = strtoull(argument, nullptr, 10);
    if (errno != 0 || value < static_cast<unsigned long long>(minimum) || value > static_cast<unsigned long long>(maximum))
    {
        fprintf(err, "ERROR: %s must be between %ld and %ld\n", option, minimum, maximum);
        return -1;
    }
    *out = static_cast<int64_t>(value);
    return 1;
}

// Formats seconds since the epoch, so 86400 becomes 1970-01-02T00:00:00Z. A time that cannot be
// broken down or formatted comes back as the plain number.
std::string utc(double seconds)
{
    const time_t when = static_cast<time_t>(seconds);
    struct tm parts;
    char text[32];
    if (!gmtime_r(&when, &parts) || strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    {
        return std::to_string(static_cast<long long>(seconds));
    }
    return text;
}

// The result may point into `object`, so it has to be used before the answer is deleted. A missing
// member, a null or another type yields the fallback.
const char* textOr(const cJSON* object, const char* name, const char* fallback)
{
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(item) ? item->valuestring : fallback;
}

// The answer's data, or null after printing why (status 1).
const cJSON* checked(const cJSON* answer, FILE* err)
{
    const cJSON* error = cJSON_GetObjectItem(answer, "error");
    if (!cJSON_IsNumber(error))
    {
        fprintf(err, "ERROR: malformed response from kelto-manager-enrolld\n");
        return nullptr;
    }
    // The error code is examined before the data, so a refusal shows the daemon's own message
    // instead of a complaint about missing data.
    if (error->valueint != 0)
    {
        fprintf(err, "ERROR %d: %s\n", error->valueint, textOr(answer, "message", "unknown error"));
        if (error->valueint == 9015)
        {
            fprintf(err, "Enrollment tokens are minted and revoked on the master node.\n");
        }
        return nullptr;
    }
    // Points into `answer`: it is not to be deleted separately and ends with it.
    const cJSON* data = cJSON_GetObjectItem(answer, "data");
    if (!data)
    {
        fprintf(err, "ERROR: malformed response from kelto-manager-enrolld\n");
    }
    return data;
}

// Sixteen bytes hold an IPv6 address, and the four of IPv4 fit as well. Host names match neither
// family.
bool isIpLiteral(const char* address)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, address, bytes) == 1 || inet_pton(AF_INET6, address, bytes) == 1;
}

// Takes ownership of `arguments`, and leaves the member out when there are none. The result is
// meant for cli_request(), which deletes it.
cJSON* request(const auth_vocabulary::Function& function, cJSON* arguments)
{
    cJSON* object = cJSON_CreateObject();
    if (arguments)
    {
        cJSON_AddItemToObject(object, auth_vocabulary::kArgumentsMember, arguments);
    }
    cJSON_AddStringToObject(object, auth_vocabulary::kFunctionMember, function.name);
    return object;
}

// The token goes to `out` alone and the details go to `err`, so redirecting standard output
// captures just the token.
int runCreate(const token_cli_options_t* o, FILE* out, FILE* err)
{
    if (!o->address)
    {
        fprintf(err, "ERROR: --create-enrollment-token requires --address <host>, the name the agents will connect "
                     "to\n");
        return 1;
    }
    cJSON* arguments = cJSON_CreateObject();
    cJSON_AddStringToObject(arguments, members::kAddress, o->address);
    // Zero stands for "not given" in these numeric options and the member is then left out, so
    // --max-uses 0 sends the same request as no --max-uses.
    if (o->port > 0)
    {
        cJSON_AddNumberToObject(arguments, members::kPort, static_cast<double>(o->port));
    }
    if (o->prefix)
    {
        cJSON_AddStringToObject(arguments, members::kPrefix, o->prefix);
    }
    if (o->ttl > 0)
    {
        cJSON_AddNumberToObject(arguments, members::kTtl, static_cast<double>(o->ttl));
    }
    if (o->max_uses > 0)
    {
        cJSON_AddNumberToObject(arguments, members::kMaxUses, static_cast<double>(o->max_uses));
    }
    if (o->description)
    {
        cJSON_AddStringToObject(arguments, members::kDescription, o->description);
    }
    if (o->embed_ca)
    {
        cJSON_AddTrueToObject(arguments, members::kEmbedCa);
    }
    if (o->no_credential)
    {
        cJSON_AddTrueToObject(arguments, members::kNoCredential);
    }
    cJSON* answer = cli_request(request(auth_vocabulary::kTokenCreate, arguments), err);
    // `data` and the strings read from it live inside `answer`, which therefore stays until the
    // end of the function.
    const cJSON* data = answer ? checked(answer, err) : nullptr;
    int status = 1;
    if (data)
    {
        const cJSON* token = cJSON_GetObjectItem(data, "token");
        if (!cJSON_IsString(token))
        {
            fprintf(err, "ERROR: malformed response from kelto-manager-enrolld\n");
        }
        else
        {
            fprintf(out, "%s\n", token->valuestring);
            const cJSON* expires = cJSON_GetObjectItem(data, "expires");
            const double when = cJSON_IsNumber(expires) ? expires->valuedouble : 0;
            fprintf(err, "id: %s\n", textOr(data, "id", "?"));
            fprintf(err, "endpoint: %s\n", textOr(data, "adr", "?"));
            fprintf(err, "expires: %s (%ld)\n", utc(when).c_str(), static_cast<long>(when));
            if (cJSON_IsString(cJSON_GetObjectItem(data, "pin_hex")))
            {
                fprintf(err, "pin: %s\n", textOr(data, "pin_hex", ""));
            }
            // Taken from the option the operator gave, not from the answer.
            fprintf(err, "credential: %s\n", o->no_credential ? "no" : "yes");
            // Looks at the address as typed by the operator, whereas the endpoint line above shows
            // the one in the answer.
            if (isIpLiteral(o->address))
            {
                fprintf(err, "WARNING: the token address '%s' is an IP address: the token stops working if the "
                             "manager's address changes. Use a DNS name if the manager's IP address can change.\n",
                        o->address);
            }
            // cJSON_Delete() frees strings without clearing them, so the token is overwritten
            // first. This has to follow the print, since the string is empty afterwards.
            OPENSSL_cleanse(token->valuestring, strlen(token->valuestring));
            status = 0;
        }
    }
    cJSON_Delete(answer);
    return status;
}

int runList(FILE* out, FILE* err)
{
    cJSON* answer = cli_request(request(auth_vocabulary::kTokenList, nullptr), err);
    const cJSON* data = answer ? checked(answer, err) : nullptr;
    int status = 1;
    if (data && !cJSON_IsArray(data))
    {
        fprintf(err, "ERROR: malformed response from kelto-manager-enrolld\n");
    }
    else if (data && cJSON_GetArraySize(data) == 0)
    {
        // An empty list is a success with its own message; the table header is printed when there
        // is at least one token.
        fprintf(out, "no enrollment tokens\n");
        status = 0;
    }
    else if (data)
    {
        const char* format = "%-22s  %-32s  %-20s  %-14s  %-7s  %s\n";
        fprintf(out, format, "ID", "ENDPOINT", "EXPIRES", "USES", "REVOKED", "DESCRIPTION");
        // Follows cJSON's sibling links directly, because fetching items by index would walk the
        // list from its start again for every row.
        for (const cJSON* token = data->child; token; token = token->next)
        {
            const cJSON* expires = cJSON_GetObjectItem(token, "expires");
            const cJSON* uses = cJSON_GetObjectItem(token, "uses");
            const cJSON* maxUses = cJSON_GetObjectItem(token, "max_uses");
            char usesText[48];
            const int used = cJSON_IsNumber(uses) ? uses->valueint : 0;
            // Read as a double because valueint is capped at the range of int, which a large limit
            // could exceed.
            const double limit = cJSON_IsNumber(maxUses) ? maxUses->valuedouble : 0;
            // A limit of 0 means no limit: 3 uses show as "3/unlimited", and with a limit of 10 as
            // "3/10".
            if (limit == 0)
            {
                snprintf(usesText, sizeof(usesText), "%d/unlimited", used);
            }
            else
            {
                snprintf(usesText, sizeof(usesText), "%d/%.0f", used, limit);
            }
            // The temporary string from utc() lives until the whole fprintf() call ends, so its
            // c_str() is valid here; it must not be moved into a pointer variable beforehand.
            fprintf(out, format, textOr(token, "id", "?"), textOr(token, "adr", "?"),
                    cJSON_IsNumber(expires) ? utc(expires->valuedouble).c_str() : "?", usesText,
                    cJSON_IsTrue(cJSON_GetObjectItem(token, "revoked")) ? "yes" : "no",
                    textOr(token, "description", "-"));
        }
        status = 0;
    }
    cJSON_Delete(answer);
    return status;
}

int runRevoke(const token_cli_options_t* o, FILE* out, FILE* err)
{
    if (!o->revoke_id)
    {
        fprintf(err, "ERROR: --revoke-enrollment-token requires the token id\n");
        return 1;
    }
    cJSON* arguments = cJSON_CreateObject();
    cJSON_AddStringToObject(arguments, members::kId, o->revoke_id);
    cJSON* answer = cli_request(request(auth_vocabulary::kTokenRevoke, arguments), err);
    // Success needs an answer with error 0 and a data member; what the data contains does not
    // matter here.
    const int status = answer && checked(answer, err) ? 0 : 1;
    if (status == 0)
    {
        fprintf(out, "Enrollment token %s revoked.\n", o->revoke_id);
    }
    cJSON_Delete(answer);
    return status;
}

int runPurge(const token_cli_options_t* o, FILE* in, FILE* out, FILE* err)
{
    // Removing everything needs a confirmation, either --force or a typed answer. Without --all no
    // question is asked, as the request is then limited to dead tokens.
    if (o->all && !o->force)
    {
        // Without a terminal nobody can answer the question, so the command stops instead of
        // reading a confirmation from piped input.
        if (!isatty(fileno(in)))
        {
            fprintf(err, "ERROR: --purge-enrollment-tokens --all removes every enrollment token. Add --force to "
                         "confirm it without a terminal\n");
            return 1;
        }
        fprintf(out, "This removes EVERY enrollment token, including the ones still in use. Continue? [y/N] ");
        // The prompt has no newline and could otherwise sit in the buffer while fgets() waits.
        fflush(out);
        char line[64] = "";
        // The first character decides: "y" and "Yes" go on, while an empty line, " y" or end of
        // input aborts.
        if (!fgets(line, sizeof(line), in) || (line[0] != 'y' && line[0] != 'Y'))
        {
            fprintf(out, "Aborted.\n");
            return 1;
        }
    }
    cJSON* arguments = cJSON_CreateObject();
    cJSON_AddStringToObject(arguments, members::kScope, o->all ? "all" : "dead");
    cJSON* answer = cli_request(request(auth_vocabulary::kTokenPurge, arguments), err);
    const cJSON* data = answer ? checked(answer, err) : nullptr;
    if (data)
    {
        const cJSON* removed = cJSON_GetObjectItem(data, "removed");
        const cJSON* remaining = cJSON_GetObjectItem(data, "remaining");
        fprintf(out, "Removed %d enrollment token(s); %d left.\n", cJSON_IsNumber(removed) ? removed->valueint : 0,
                cJSON_IsNumber(remaining) ? remaining->valueint : 0);
    }
    cJSON_Delete(answer);
    return data ? 0 : 1;
}

// Takes the token from the option's value, else from the token file, else from `in`, and prints a
// description of it.
int runShow(const token_cli_options_t* o, FILE* in, FILE* out, FILE* err)
{
    const char* kNoToken = "ERROR: no token given: pass --show-token=<token>, --token-file <path> or pipe it on stdin";
    char* text = nullptr;
    if (o->show_token)
    {
        // An explicitly empty value, as in --show-token=, is an error and does not fall back to
        // the file or to standard input.
        if (!*o->show_token)
        {
            fprintf(err, "%s\n", kNoToken);
            return 1;
        }
        // Copied so that the three sources all end in a heap string that can be wiped and freed in
        // the same way below.
        text = strdup(o->show_token);
    }
    else if (o->token_file)
    {
        FILE* file = fopen(o->token_file, "r");
        if (!file)
        {
            fprintf(err, "ERROR: cannot read '%s': %s\n", o->token_file, strerror(errno));
            return 1;
        }
        text = cli_read_token(file);
        fclose(file);
    }
    else
    {
        text = cli_read_token(in);
    }
    // Covers a failed read, which gives null, and a line of blanks, which cli_read_token() trims
    // to an empty string.
    if (!text || !*text)
    {
        free(text);
        fprintf(err, "%s\n", kNoToken);
        return 1;
    }
    enrollment_token_t token;
    const int rc = etoken_decode(text, &token);
    // The text is done with once decoded, and wiping it before the result check covers the failure
    // path too.
    OPENSSL_cleanse(text, strlen(text));
    free(text);
    if (rc != ETOKEN_OK)
    {
        fprintf(err, "ERROR: %s\n", etoken_strerror(rc));
        return 1;
    }
    char* description = etoken_describe(&token);
    // The description is separate text, so the decoded token is cleared before it is known whether
    // describing it worked.
    etoken_clear(&token);
    if (!description)
    {
        fprintf(err, "ERROR: cannot describe the token\n");
        return 1;
    }
    fputs(description, out);
    free(description);
    return 0;
}
} // namespace

// Returns 1 when the option was taken, -1 when it was refused with a message and 0 when the code
// does not belong here, so that the caller can try its other options. String arguments are stored
// as pointers without a copy and have to outlive `o`.
int token_cli_option(token_cli_options_t* o, int code, const char* argument, FILE* err)
{
    // Relies on the token option codes being numbered without foreign codes between
    // TOKEN_OPT_CREATE and TOKEN_OPT_TOKEN_FILE; a code outside those two would be ignored.
    if (code < TOKEN_OPT_CREATE || code > TOKEN_OPT_TOKEN_FILE)
    {
        return 0;
    }
    // Remembers that a token option was seen even if no action follows, a case token_cli_run()
    // answers with its own message.
    o->any_token_option = 1;
    switch (code)
    {
    case TOKEN_OPT_CREATE: return setAction(o, TOKEN_CLI_CREATE, err);
    case TOKEN_OPT_LIST: return setAction(o, TOKEN_CLI_LIST, err);
    case TOKEN_OPT_REVOKE:
        o->revoke_id = argument;
        return setAction(o, TOKEN_CLI_REVOKE, err);
    case TOKEN_OPT_PURGE: return setAction(o, TOKEN_CLI_PURGE, err);
    case TOKEN_OPT_SHOW:
        o->show_token = argument;
        return setAction(o, TOKEN_CLI_SHOW, err);
    case TOKEN_OPT_ALL: o->all = 1; return 1;
    case TOKEN_OPT_FORCE: o->force = 1; return 1;
    case TOKEN_OPT_ADDRESS: o->address = argument; return 1;
    case TOKEN_OPT_PORT: return readNumber(argument, "--port", 1, 65535, &o->port, err);
    case TOKEN_OPT_MAX_USES: return readNumber(argument, "--max-uses", 0, 1000000000, &o->max_uses, err);
    case TOKEN_OPT_PREFIX: o->prefix = argument; return 1;
    case TOKEN_OPT_DESCRIPTION: o->description = argument; return 1;
    case TOKEN_OPT_EMBED_CA: o->embed_ca = 1; return 1;
    case TOKEN_OPT_NO_CREDENTIAL: o->no_credential = 1; return 1;
    case TOKEN_OPT_TOKEN_FILE: o->token_file = argument; return 1;
    case TOKEN_OPT_TTL:
    {
        int64_t seconds = 0;
        if (!argument || w_parse_time_suffix(argument, &seconds) != 0 || seconds <= 0)
        {
            return bad(err, "ERROR: --ttl must be a positive duration such as 30d, 12h, 45m or 90s");
        }
        // 3650 days of 86400 seconds make 315360000, which is itself still accepted.
        if (seconds > 315360000)
        {
            fprintf(err, "ERROR: --ttl must not exceed %ld seconds (%ld days)\n", 315360000L, 3650L);
            return -1;
        }
        o->ttl = seconds;
        return 1;
    }
    default: return 0;
    }
}

// Reads one line and trims blanks at both ends; the caller frees the result. Null means end of
// input, a read error or no memory. Later lines stay unread.
char* cli_read_token(FILE* stream)
{
    char* line = static_cast<char*>(calloc(1, kMaxTokenText + 2));
    if (!line || !fgets(line, static_cast<int>(kMaxTokenText + 1), stream))
    {
        free(line);
        return nullptr;
    }
    const char* blanks = " \t\r\n";
    size_t start = strspn(line, blanks);
    size_t length = strlen(line);
    // For "  abc \n" start is 2 and length shrinks from 7 to 5, so three characters are moved to
    // the front. A line of blanks has start equal to length, the loop does not run, and the result
    // is empty.
    while (length > start && strchr(blanks, line[length - 1]))
    {
        --length;
    }
    // Source and target overlap within one buffer, which memmove() allows and memcpy() does not.
    memmove(line, line + start, length - start);
    line[length - start] = '\0';
    return line;
}

// Consumes `request` whether or not the exchange works, so callers must not touch it again.
// Returns the parsed answer, owned by the caller, or null after printing why; the daemon's own
// errors are left to checked().
cJSON* cli_request(cJSON* request, FILE* err)
{
    char* text = request ? cJSON_PrintUnformatted(request) : nullptr;
    cJSON_Delete(request);
    if (!text)
    {
        fprintf(err, "ERROR: cannot build the request\n");
        return nullptr;
    }
    const int sock = TV_ConnectUnixDomain(ENROLLD_AUTH_SOCK, SOCK_STREAM, 65536);
    if (sock < 0)
    {
        fprintf(err, "ERROR: cannot connect to %s: is kelto-manager-enrolld running? (run as root or as a member of "
                     "the %s group)\n",
                ENROLLD_AUTH_SOCK, "kelto-manager");
        free(text);
        return nullptr;
    }
    if (TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(text)), text) != 0)
    {
        fprintf(err, "ERROR: cannot send the request to %s: %s\n", ENROLLD_AUTH_SOCK, strerror(errno));
        free(text);
        close(sock);
        return nullptr;
    }
    free(text);
    // One byte beyond the largest accepted answer leaves room for the terminator. A failed
    // allocation becomes length -1 and is reported below as no response.
    char* buffer = static_cast<char*>(malloc(kMaxAnswer + 1));
    const int length = buffer ? TV_RecvSecureTCP(sock, buffer, kMaxAnswer + 1) : -1;
    close(sock);
    cJSON* answer = nullptr;
    // An answer that also fills the spare byte counts as too large, since the terminator would
    // land outside the buffer. The request has already been sent by now, hence the hint that it
    // may have been applied.
    if (length == -6 || length > static_cast<int>(kMaxAnswer))
    {
        fprintf(err, "ERROR: the response from kelto-manager-enrolld is too large to read; the request may have been "
                     "applied\n");
    }
    else if (length <= 0)
    {
        fprintf(err, "ERROR: no response from kelto-manager-enrolld\n");
    }
    else
    {
        buffer[length] = '\0';
        answer = cJSON_Parse(buffer);
        if (!answer)
        {
            fprintf(err, "ERROR: cannot parse the response from kelto-manager-enrolld\n");
        }
        // The answer to a create request contains the token. cJSON_Parse() made its own copies of
        // the strings, so the raw buffer can be wiped at this point.
        OPENSSL_cleanse(buffer, static_cast<size_t>(length));
    }
    free(buffer);
    return answer;
}

int token_cli_run(const token_cli_options_t* o, FILE* in, FILE* out, FILE* err)
{
    switch (o->action)
    {
    case TOKEN_CLI_CREATE: return runCreate(o, out, err);
    case TOKEN_CLI_LIST: return runList(out, err);
    case TOKEN_CLI_REVOKE: return runRevoke(o, out, err);
    case TOKEN_CLI_PURGE: return runPurge(o, in, out, err);
    case TOKEN_CLI_SHOW: return runShow(o, in, out, err);
    // Reached when modifiers such as --address or --ttl were given without an action to apply them
    // to.
    default:
        fprintf(err, "ERROR: an enrollment token option was given without an action: add --create-enrollment-token, "
                     "--list-enrollment-tokens, --revoke-enrollment-token <id> or --show-token\n");
        return 1;
    }
}
