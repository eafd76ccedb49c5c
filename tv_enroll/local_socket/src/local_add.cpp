// auth.sock's "add": the checks every node makes, the master's registration (with or without an
// enrollment token or a re-enrollment) and a worker's forwarding to the master. An enrollment
// its requester asks for again is answered as before.
#include <tv_enroll/local_socket/local_add.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <daemon_clients/agent_requests.h>
#include <socket_vocabulary/auth_vocabulary.h>
#include <shared/debug_op.h>
#include <shared/string_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/admission/auth_admission.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/local_socket/local_socket_state.h>
#include <tv_enroll/basics/limits.h>
#include <tv_enroll/answers/enrollment_retry.h>
#include <tv_enroll/tokens/enrollment_token_store.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/answers/local_answer.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enroll/rotation/reenroll.h>
#include <tv_enroll/admission/replaced_holders.h>
#include <tv_enroll/keys/unlisted_agents.h>

#include <tv_enroll/basics/checked.h>

namespace
{
namespace members = auth_vocabulary::members;

// Turns an "add" request into a registered agent or an error answer. After the argument checks a
// worker forwards the request, while the master re-enrolls by credential or adds the agent, with a
// token use taken before the add and settled after it. The add works under the key table lock: it
// judges the holders of the address and name, prepares secret, id and key, changes the table and
// queues the insert, then waits for the writer before it answers. A refusal made under that lock
// has already released it, so whoever receives one must not release it again.
struct AddRequest
{
    // The pointers borrow the strings of the parsed arguments, so that JSON must outlive the
    // request. Only the groups are a copy.
    const char* id = nullptr;
    const char* name = nullptr;
    const char* ip = nullptr;
    std::string groups;
    bool hasGroups = false;
    const char* keyHash = nullptr;
    const char* key = nullptr;
    const char* tokenId = nullptr;
    const char* source = nullptr;
    bool legacy = false;
    const char* kid = nullptr;
    const char* bearer = nullptr;
    bool hasForce = false;
    enrolld_force_options_t force {};
};

// An absent member and a JSON null both count as not given; a number, object or boolean fails.
bool optionalString(const cJSON* item)
{
    return !item || cJSON_IsNull(item) || cJSON_IsString(item);
}

const char* stringOrNull(const cJSON* item)
{
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Accepts 1 to 46 characters out of letters, digits and "%-.:_": "fe80::1%eth0" passes, "a b" does
// not. The text ends up in log lines.
bool printableSource(const char* source)
{
    const size_t length = strlen(source);
    if (length < 1 || length > 46)
    {
        return false;
    }
    for (const char* c = source; *c; ++c)
    {
        // The cast matters because isalnum is undefined for a negative char, which bytes above 127
        // can be.
        if (!isalnum(static_cast<unsigned char>(*c)) && !strchr("%-.:_", *c))
        {
            return false;
        }
    }
    return true;
}

// Takes a boolean or a number, any nonzero number being 1. A missing member or a string gives
// false and leaves *out as it was.
bool flag(const cJSON* item, uint8_t* out)
{
    if (cJSON_IsBool(item))
    {
        *out = cJSON_IsTrue(item) ? 1 : 0;
        return true;
    }
    if (cJSON_IsNumber(item))
    {
        *out = item->valuedouble != 0 ? 1 : 0;
        return true;
    }
    return false;
}

// A time of the force options: a whole number of seconds, not negative, that
// fits the option (a cast of any double would make -5 or 1e300 a time).
bool seconds(const cJSON* item, int64_t* out)
{
    if (cJSON_IsNumber(item))
    {
        // The range test is negated so that NaN fails too, and it comes before the cast, which is
        // undefined for a double out of range. 1.5 casts to 1, differs from it and is refused.
        const double value = item->valuedouble;
        // 2^63, the first double past the range.
        if (!(value >= 0 && value < 9223372036854775808.0) || value != static_cast<double>(static_cast<int64_t>(value)))
        {
            return false;
        }
        *out = static_cast<int64_t>(value);
        return true;
    }
    // The first character must be a digit because strtoll would also take leading blanks and a
    // sign: " 5", "+5" and "" fail here.
    if (cJSON_IsString(item) && isdigit(static_cast<unsigned char>(*item->valuestring)))
    {
        char* end = nullptr;
        // strtoll reports overflow only through errno and does not clear it on success, so an old
        // value would refuse a good number. "15x" stops at the x and fails the test for the end of
        // the text.
        errno = 0;
        long long value = strtoll(item->valuestring, &end, 10);
        if (errno == 0 && *end == '\0')
        {
            *out = value;
            return true;
        }
    }
    return false;
}

bool readForce(const cJSON* force, enrolld_force_options_t* out)
{
    // Looking a member up in a null or non-object item gives null, so this may run before the type
    // check below. Each member is required; a failure midway leaves the earlier ones written, and
    // the caller then refuses the request.
    const cJSON* disconnected = cJSON_GetObjectItem(force, members::kDisconnectedTime);
    return cJSON_IsObject(force) && flag(cJSON_GetObjectItem(force, members::kEnabled), &out->enabled) &&
           flag(cJSON_GetObjectItem(force, members::kKeyMismatch), &out->key_mismatch) &&
           cJSON_IsObject(disconnected) &&
           flag(cJSON_GetObjectItem(disconnected, members::kEnabled), &out->disconnected_time_enabled) &&
           seconds(cJSON_GetObjectItem(disconnected, members::kValue), &out->disconnected_time) &&
           seconds(cJSON_GetObjectItem(force, members::kAfterRegistrationTime), &out->after_registration_time);
}

// 0, or the error code of the first failing check.
int checkArguments(const cJSON* arguments, AddRequest& request)
{
    // The order of the checks is part of the answer: a request with several faults gets the code
    // of the first one. Null arguments fail here as well.
    if (!cJSON_IsObject(arguments))
    {
        return 9004;
    }
    const cJSON* id = cJSON_GetObjectItem(arguments, members::kId);
    const cJSON* name = cJSON_GetObjectItem(arguments, members::kName);
    const cJSON* ip = cJSON_GetObjectItem(arguments, members::kIp);
    const cJSON* groups = cJSON_GetObjectItem(arguments, members::kGroups);
    const cJSON* legacy = cJSON_GetObjectItem(arguments, members::kLegacy);
    const cJSON* reenroll = cJSON_GetObjectItem(arguments, members::kReenroll);
    const cJSON* force = cJSON_GetObjectItem(arguments, members::kForce);
    if (!optionalString(id))
    {
        return 9002;
    }
    // A name that is absent gives 9005, one that is present but not a valid string gives 9017.
    if (!name)
    {
        return 9005;
    }
    if (!cJSON_IsString(name) || !TV_IsValidAgentName(name->valuestring))
    {
        return 9017;
    }
    if (!cJSON_IsString(ip))
    {
        return 9006;
    }
    if (groups && !cJSON_IsNull(groups))
    {
        if (!cJSON_IsString(groups))
        {
            return 9014;
        }
        // The deduplicated list is a new string; it is copied into the request and freed at once.
        char* unique = w_csv_dedup(groups->valuestring);
        if (!unique)
        {
            return 9014;
        }
        request.groups = unique;
        free(unique);
        // A list of nothing but commas, such as ",,", or an empty one counts as no groups given.
        request.hasGroups = request.groups.find_first_not_of(',') != std::string::npos;
    }
    // Types are checked before the values are read, because stringOrNull turns a wrong type into
    // null: a numeric key would otherwise pass as no key at all.
    for (const char* member : {members::kKeyHash, members::kKey, members::kTokenId, members::kSource})
    {
        if (!optionalString(cJSON_GetObjectItem(arguments, member)))
        {
            return 9002;
        }
    }
    if (legacy && !cJSON_IsNull(legacy) && !cJSON_IsBool(legacy))
    {
        return 9002;
    }
    request.id = stringOrNull(id);
    request.name = name->valuestring;
    request.ip = ip->valuestring;
    request.keyHash = stringOrNull(cJSON_GetObjectItem(arguments, members::kKeyHash));
    request.key = stringOrNull(cJSON_GetObjectItem(arguments, members::kKey));
    request.tokenId = stringOrNull(cJSON_GetObjectItem(arguments, members::kTokenId));
    request.legacy = cJSON_IsTrue(legacy);
    if (const char* source = stringOrNull(cJSON_GetObjectItem(arguments, members::kSource)))
    {
        // A source that fails the test does not refuse the add. It is dropped, and without a
        // source no answer is kept or looked up for a retry.
        if (printableSource(source))
        {
            request.source = source;
        }
        else
        {
            mdebug1("Ignoring an unprintable enrollment source for agent '%s'.", request.name);
        }
    }
    if (request.tokenId && !etoken_is_token_id(request.tokenId))
    {
        return 9022;
    }
    // A re-enrollment excludes a token, an id and a key. The kid must be 1 to 8 digits, so "0012"
    // passes and "12a" fails, as strspn counts 2 of its 3 characters; the bearer must be 1 to 4096
    // bytes long.
    if (reenroll && !cJSON_IsNull(reenroll))
    {
        const char* kid = stringOrNull(cJSON_GetObjectItem(reenroll, members::kKid));
        const char* bearer = stringOrNull(cJSON_GetObjectItem(reenroll, members::kBearer));
        if (!cJSON_IsObject(reenroll) || request.tokenId || request.id || request.key || !kid || !*kid ||
            strlen(kid) > 8 || strspn(kid, "0123456789") != strlen(kid) || !bearer || !*bearer ||
            strlen(bearer) > 4096)
        {
            return 9027;
        }
        request.kid = kid;
        request.bearer = bearer;
    }
    // Only an absent force means the configured options. A JSON null is no object, so it is
    // refused with 9002, unlike a null in the optional members above.
    if (force)
    {
        if (!readForce(force, &request.force))
        {
            return 9002;
        }
        request.hasForce = true;
    }
    return 0;
}

// Registered form of the requested address ("any" stays); false after the warning.
bool registeredAddress(const char* ip, char* out, size_t size)
{
    if (strcmp(ip, "any") == 0)
    {
        snprintf(out, size, "any");
        return true;
    }
    if (w_auth_registered_ip(ip, out, size) == 0)
    {
        return true;
    }
    mwarn("Not valid IP '%.64s'", ip);
    return false;
}

// A repeat of an answered enrollment, before any token use is charged again.
cJSON* answerAgain(const AddRequest& request, const char* groups)
{
    // "any" needs no conversion and keeps this initial value. An address that cannot be converted
    // only ends the lookup here; the add itself then refuses it with 9006.
    char address[IPSIZE + 1] = "any";
    if (!request.source || request.id || request.key ||
        (strcmp(request.ip, "any") != 0 && w_auth_registered_ip(request.ip, address, sizeof(address)) != 0))
    {
        return nullptr;
    }
    return enrolld_enrollment_answer_again(request.name, request.source, request.tokenId, address, groups);
}

// Order matters: look for a kept answer, take a token use, add, then settle the use. A retry
// answered from the first step never reaches the token store.
cJSON* localAddWithToken(const AddRequest& request)
{
    const enrolld_force_options_t* force = request.hasForce ? &request.force : &enroll_local_socket_state().config->force;
    const char* groups = request.hasGroups ? request.groups.c_str() : nullptr;
    if (cJSON* again = answerAgain(request, groups))
    {
        return again;
    }
    // Without a token there is no use to settle, so the add's answer goes straight back. A legacy
    // request turns the journal off, and with it the re-enrollment secret.
    if (!request.tokenId)
    {
        return local_add_ex(request.id, request.name, request.ip, groups, request.key, request.keyHash, force,
                            request.source, nullptr, !request.legacy);
    }
    etoken_store_reload_if_changed();
    const int consumed = etoken_store_consume(request.tokenId, time(nullptr));
    if (consumed != 0)
    {
        // 2 becomes 9023, 3 becomes 9024, and any other failure 9022, the code a malformed token
        // id also gets.
        return local_answer_refusal(consumed == 2 ? 9023 : consumed == 3 ? 9024 : 9022);
    }
    cJSON* answer = local_add_ex(request.id, request.name, request.ip, groups, request.key, request.keyHash, force,
                                 request.source, request.tokenId, !request.legacy);
    // The add reports its outcome only inside the answer object, so success is read back from its
    // error number being 0.
    const cJSON* error = cJSON_GetObjectItem(answer, "error");
    if (cJSON_IsNumber(error) && error->valueint == 0)
    {
        uint32_t uses = 0;
        uint32_t maxUses = 0;
        // The agent is already registered here, so a failed commit does not change the answer; the
        // log line merely goes without the counts. A maximum of 0 is logged as unlimited.
        if (etoken_store_commit(request.tokenId, &uses, &maxUses) != 0)
        {
            minfo("Enrollment token '%s' used by agent '%s'.", request.tokenId, request.name);
        }
        else if (maxUses == 0)
        {
            minfo("Enrollment token '%s' used by agent '%s' (%u/unlimited).", request.tokenId, request.name, uses);
        }
        else
        {
            minfo("Enrollment token '%s' used by agent '%s' (%u/%u).", request.tokenId, request.name, uses, maxUses);
        }
    }
    else
    {
        // Each use taken above is settled exactly once: committed after a successful add, or
        // released here after a refused one.
        etoken_store_release(request.tokenId);
    }
    return answer;
}

// The answer its requester may ask for again, on disk before the agent is added: an answer that
// could not be kept is not given (a retry after a restart would find its name taken). A retry is
// answered again only while this key is the agent's, so an add that fails later leaves no answer.
bool keepAnswer(const char* id, const char* name, const char* address, const char* groups, const char* key,
                const char* secret, const char* source, const char* token_id, bool repeatable)
{
    // With no source, or with an id or key given by the requester, nothing is kept and the add
    // goes on. False therefore means that keeping the answer was tried and failed.
    return !source || !repeatable ||
           enrolld_enrollment_answered(id, name, source, token_id, address, groups, key, secret);
}

// Key table lock held from here on; every refusal goes through this.
cJSON* refuseLocked(int code, char* secret)
{
    enrolld_keys_lock_release();
    // The 65 bytes are the whole secret buffer of NewAgent. The pointer carries no size, so the
    // two must change together.
    OPENSSL_cleanse(secret, 65);
    return local_answer_refusal(code);
}

// The agents a lost client.keys left out keep their ids, and their names (see the holder judgement).
cJSON* refuseForUnlisted(const char* explicitId, char* secret)
{
    if (explicitId && enrolld_unlisted_holds_id(explicitId))
    {
        mwarn("Duplicate ID '%s', rejecting the insertion: it belongs to an agent kept in the database while "
              "client.keys is being rebuilt.",
              explicitId);
        return refuseLocked(9012, secret);
    }
    return nullptr;
}

// One add under way: what was asked, and what the steps under the lock chose for it.
struct NewAgent
{
    // These pointers are borrowed from the caller of local_add_ex, except the id, which points to
    // that function's normalized copy.
    const char* explicitId;
    const char* name;
    const char* ip;
    const char* groups;
    const char* key;
    const char* keyHash;
    const enrolld_force_options_t* force;
    const char* source;
    const char* tokenId;
    bool journal;
    // Neither id nor key given: a repeat of it may be answered again.
    bool repeatable;
    // From here on the members are filled while the add runs. The context outlives a single round
    // of the add's loop, so what was fetched without the lock is there for the next judgement.
    char address[IPSIZE + 1] = "";
    char secret[65] = "";
    char newId[16] = "";
    char newKey[65] = "";
    holder_check_t context {};
};

// The agents holding the requested address or name, as the holder judgement found them.
struct Holders
{
    // Positions in the key table, -1 for no holder. They mean something only while the lock stays
    // held, since another thread may change the table once it is let go.
    int byAddress = -1;
    int byName = -1;
    char* addressText = nullptr;
    char* nameText = nullptr;
    bool warn = false;

    // The destructor frees both texts, so a copy would free them twice.
    Holders() = default;
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;
    ~Holders()
    {
        free(addressText);
        free(nameText);
    }
};

// Outcome of one judgement under the lock. Only Clear leaves the lock held; Refused and Again have
// both released it.
enum class Judged
{
    Clear,
    Refused,
    // The lock was let go to confirm a holder: the add starts over.
    Again
};

// What refuses the add before the key table lock is taken.
cJSON* refuseBeforeLock(const char* explicitId)
{
    // Asked before the lock is taken, and so repeated in refuseRequest under it: a deletion may
    // arrive between the two.
    if (explicitId && purge_is_pending(explicitId))
    {
        mwarn("Agent ID '%s' still has a pending deletion, rejecting the insertion.", explicitId);
        return local_answer_refusal(9018);
    }
    if (identity_journal_full())
    {
        return local_answer_refusal(9031);
    }
    return nullptr;
}

// Key table lock held: the request's own faults, in order; then its address as registered.
cJSON* refuseRequest(NewAgent& add)
{
    // Null when the requester named no id; the id checks below are then skipped and only groups,
    // key and address are judged.
    const char* explicitId = add.explicitId;
    if (explicitId && purge_is_pending_locally(explicitId))
    {
        mwarn("Agent ID '%s' was deleted while the insertion was being validated, rejecting it.", explicitId);
        return refuseLocked(9018, add.secret);
    }
    if (add.groups && w_auth_validate_groups(add.groups, nullptr) != 0)
    {
        return refuseLocked(9014, add.secret);
    }
    if (add.key && !TV_IsHexKey64(add.key))
    {
        return refuseLocked(9019, add.secret);
    }
    if (explicitId && TV_FindKeyById(&enrolld_keys, explicitId) >= 0)
    {
        mwarn("Duplicate ID '%s', rejecting the insertion: delete the agent and let its deletion finish before "
              "reusing the ID.",
              explicitId);
        return refuseLocked(9012, add.secret);
    }
    // The lookup above does not find every id in use: one on a keys file line with an invalid
    // address is caught here.
    if (explicitId && TV_KeysIdOrNameTaken(&enrolld_keys, explicitId, nullptr))
    {
        mwarn("Duplicate ID '%s', rejecting the insertion: it belongs to an agent registered with an address "
              "that is not valid. Fix or remove its line in the keys file first.",
              explicitId);
        return refuseLocked(9012, add.secret);
    }
    // The helper has released the lock if it returns a refusal, so this only passes it on.
    if (cJSON* refused = refuseForUnlisted(explicitId, add.secret))
    {
        return refused;
    }
    // Checked last, so a request with both bad groups and a bad address gets 9014. The converted
    // form is what the holders are judged by and what the table receives.
    if (!registeredAddress(add.ip, add.address, sizeof(add.address)))
    {
        return refuseLocked(9006, add.secret);
    }
    return nullptr;
}

// Key table lock held: the holders of the address and the name, under the replacement rules.
// Clear names the holders to replace; Again has let the lock go to confirm one.
Judged judgeHolders(NewAgent& add, Holders& holders, cJSON** refused)
{
    // Results 1 and 2 refuse for the address and the name, and 3 asks for a holder to be confirmed
    // first. Any other result falls through to Clear.
    const int judged =
        w_auth_judge_holders(add.address, add.name, add.keyHash, add.force, &add.context, &holders.byAddress,
                             &holders.byName, &holders.addressText, &holders.nameText, &holders.warn);
    if (judged == 1)
    {
        w_auth_client_rejection_logf(!holders.warn, "Duplicate IP '%s', rejecting enrollment. %s", add.address,
                                     holders.addressText ? holders.addressText : "");
        *refused = refuseLocked(9007, add.secret);
        return Judged::Refused;
    }
    if (judged == 2)
    {
        w_auth_client_rejection_logf(!holders.warn, "Duplicate name '%s', rejecting enrollment. %s", add.name,
                                     holders.nameText ? holders.nameText : "");
        *refused = refuseLocked(9008, add.secret);
        return Judged::Refused;
    }
    if (judged == 3)
    {
        // This test is what ends the rounds: once the context gives up, the add is refused with
        // 9007 for the address or 9008 for the name instead of starting over.
        if (holder_check_give_up(&add.context))
        {
            const bool byIp = add.context.which == 0;
            w_auth_client_rejection_logf(true,
                                         byIp ? "Duplicate IP '%s', rejecting enrollment. The agent holding it "
                                                "could not be confirmed while it was being checked."
                                              : "Duplicate name '%s', rejecting enrollment. The agent holding it "
                                                "could not be confirmed while it was being checked.",
                                         byIp ? add.address : add.name);
            *refused = refuseLocked(byIp ? 9007 : 9008, add.secret);
            return Judged::Refused;
        }
        // The fetch runs without the lock so that other users of the key table need not wait for
        // it. The positions found so far are stale after this, which is why the whole add starts
        // again.
        enrolld_keys_lock_release();
        holder_check_fetch(&add.context);
        return Judged::Again;
    }
    // Slot 0 names the address holder and slot 1 the name holder. Clearing both first leaves an
    // unused slot empty.
    memset(add.context.replace, 0, sizeof(add.context.replace));
    if (holders.byAddress >= 0)
    {
        snprintf(add.context.replace[0], sizeof(add.context.replace[0]), "%s",
                 enrolld_keys.entries[holders.byAddress]->id);
    }
    if (holders.byName >= 0)
    {
        snprintf(add.context.replace[1], sizeof(add.context.replace[1]), "%s",
                 enrolld_keys.entries[holders.byName]->id);
    }
    return Judged::Clear;
}

// Key table lock held: the new agent's secret, id and key, its answer kept for a retry and its
// identity journal line. Everything that can refuse the new agent runs before a holder goes.
cJSON* prepareNewAgent(NewAgent& add, bool replacing, int64_t* sequence)
{
    // Without the journal no secret is made: the buffer stays empty, and the answer and the insert
    // get null for it.
    if (add.journal && TV_NewReenrollSecret(add.secret, sizeof(add.secret)) != 0)
    {
        return refuseLocked(9009, add.secret);
    }
    // The first look at the journal was taken without the lock, so it may have filled since. It is
    // repeated when a holder is about to be replaced.
    if (add.journal && replacing && identity_journal_full())
    {
        return refuseLocked(9031, add.secret);
    }
    const int prepared = enrolld_add_prepare(add.explicitId, add.key, &add.context, add.newId, add.newKey);
    if (prepared != 0)
    {
        OPENSSL_cleanse(add.newKey, sizeof(add.newKey));
        // -2 is the agent limit and gives 9013; any other failure gives 9009.
        if (prepared == -2)
        {
            merror("Unable to add agent: %s. Agent limit (%u) reached.", add.name, enroll_local_socket_state().config->max_agents);
        }
        return refuseLocked(prepared == -2 ? 9013 : 9009, add.secret);
    }
    // The answer is kept before the journal line is written, and if keeping it fails no line is
    // appended. Without the journal the sequence stays 0.
    if (!keepAnswer(add.newId, add.name, add.address, add.groups, add.newKey, add.journal ? add.secret : nullptr,
                    add.source, add.tokenId, add.repeatable) ||
        (add.journal &&
         !identity_journal_append(add.newId, add.name, add.address, add.newKey, add.secret, false, sequence)))
    {
        OPENSSL_cleanse(add.newKey, sizeof(add.newKey));
        return refuseLocked(9031, add.secret);
    }
    return nullptr;
}

// Key table lock held: the holders detached, the new agent in the table and its insert queued for
// the writer. Null, with *refused, when the table did not take it (the holders stay).
const agent_keyentry_t* addToTable(NewAgent& add, const Holders& holders, enrolld_replaced_t* replaced,
                                   int64_t sequence, cJSON** refused)
{
    if (holders.byAddress >= 0)
    {
        minfo("Duplicate IP '%s'. %s", add.address, holders.addressText);
    }
    if (holders.byName >= 0)
    {
        minfo("Duplicate name. %s", holders.nameText);
    }
    // The holders leave the table before the new agent enters, which may carry the same name or
    // address. The replaced record holds what is needed to put them back.
    enrolld_holders_detach(add.context.replace, replaced);
    const int index = TV_AddNewAgent(&enrolld_keys, add.newId, add.name, add.address, add.newKey, 0);
    OPENSSL_cleanse(add.newKey, sizeof(add.newKey));
    if (index < 0)
    {
        // A sequence above 0 means a journal line was written for this agent. It is dropped, as
        // the agent never entered the table.
        if (sequence > 0)
        {
            identity_journal_drop(&sequence, 1);
        }
        enrolld_holders_restore(replaced);
        *refused = refuseLocked(9009, add.secret);
        return nullptr;
    }
    if (add.explicitId)
    {
        holder_generation_advance();
    }
    const agent_keyentry_t* entry = enrolld_keys.entries[index];
    // The removal is made final only now that the insertion has succeeded; before this point a
    // failure restores the holders. It also precedes the new agent's insert.
    enrolld_holders_remove(replaced);
    add_insert(entry, add.groups, add.journal ? add.secret : nullptr, sequence);
    return entry;
}

// Key table lock held, let go while the writer works: the answer, given only once client.keys
// holds the key. A failed write takes the agent out again and puts its holders back.
cJSON* handOff(NewAgent& add, const agent_keyentry_t* entry, enrolld_replaced_t* replaced)
{
    // Woken with the lock still held, after the insert was queued, so the ticket covers this
    // agent.
    const uint64_t ticket = enrolld_writer_wake();
    // Built before the wait, because the wait lets the lock go and another thread may then change
    // or remove the entry.
    cJSON* answer = local_add_answer(entry->id, add.name, add.address, entry->raw_key,
                                     add.journal ? add.secret : nullptr);
    if (!enrolld_writer_wait(ticket))
    {
        merror("Agent key not saved for %s", add.name);
        // Withdrawn by id and not through the entry, which may no longer be valid after the wait.
        // The lock is held again here, as the refusal below releases it.
        enrolld_writer_withdraw(add.newId);
        // The agents it was to replace stay: the failed write dropped their removal.
        enrolld_holders_restore(replaced);
        cJSON_Delete(answer);
        return refuseLocked(9001, add.secret);
    }
    enrolld_keys_lock_release();
    OPENSSL_cleanse(add.secret, sizeof(add.secret));
    if (add.source)
    {
        minfo("Agent key generated for agent '%s' (requested by %s)", add.name, add.source);
    }
    else
    {
        minfo("Agent key generated for agent '%s' (requested locally)", add.name);
    }
    return answer;
}
} // namespace

cJSON* local_add(const cJSON* arguments)
{
    AddRequest request;
    int code = checkArguments(arguments, request);
    if (code != 0)
    {
        // A malformed re-enrollment is logged at debug level here and answered without
        // local_answer_refusal, which serves the other codes.
        if (code == 9027)
        {
            mdebug1("Local request refused with error %d: %s.", code, local_error_message(code));
            return local_answer_error(code);
        }
        return local_answer_refusal(code);
    }
    // A worker registers nothing itself: it refuses a chosen id or key, converts the address so
    // that a bad one never reaches the master, and forwards the rest, including a re-enrollment
    // credential.
    if (enroll_local_socket_state().config->worker_node)
    {
        if (request.id || request.key)
        {
            return local_answer_refusal(9015);
        }
        char address[IPSIZE + 1];
        if (!registeredAddress(request.ip, address, sizeof(address)))
        {
            return local_answer_refusal(9006);
        }
        return local_add_clustered(request.name, address, request.hasGroups ? request.groups.c_str() : nullptr,
                                   request.keyHash, request.tokenId, request.kid, request.bearer, request.source);
    }
    // The argument checks have ruled out a token, id or key next to a kid, so none is passed over
    // here. Groups, key hash and force options are not handed on.
    if (request.kid)
    {
        return local_reenroll(request.kid, request.bearer, request.name, request.ip, request.source);
    }
    return localAddWithToken(request);
}

cJSON* local_add_ex(const char* id, const char* name, const char* ip, const char* groups, const char* key,
                    const char* key_hash, const enrolld_force_options_t* force, const char* source,
                    const char* token_id, bool journal)
{
    mdebug2("add(%s)", name);
    // The id is normalized before any comparison, so that the table and the pending deletions are
    // searched for one form of it. The buffer must live as long as the add, which points to it.
    char normalized[16] = "";
    if (id && (!TV_IsValidAgentId(id) || TV_NormalizeAgentId(id, normalized, sizeof(normalized)) != 0))
    {
        return local_answer_refusal(9020);
    }
    NewAgent add {id ? normalized : nullptr, name, ip, groups, key, key_hash, force, source, token_id, journal,
                  !id && !key};
    // Every round starts without the lock and repeats all checks, since the table may have changed
    // while a holder was being confirmed. Only Again leads to another round.
    for (;;)
    {
        if (cJSON* refused = refuseBeforeLock(add.explicitId))
        {
            return refused;
        }
        enrolld_keys_lock_take();
        if (cJSON* refused = refuseRequest(add))
        {
            return refused;
        }
        // New in each round, so a repeat frees the texts of the last judgement and starts without
        // its positions.
        Holders holders;
        cJSON* refused = nullptr;
        const Judged judged = judgeHolders(add, holders, &refused);
        if (judged == Judged::Again)
        {
            continue;
        }
        int64_t sequence = 0;
        // Preparation runs only after a clear judgement, thanks to the short circuit; otherwise
        // the refusal set by the judgement is returned as it is.
        if (judged == Judged::Refused ||
            (refused = prepareNewAgent(add, holders.byAddress >= 0 || holders.byName >= 0, &sequence)))
        {
            return refused;
        }
        // Must live until handOff returns, because a failed write restores the holders from it.
        enrolld_replaced_t replaced;
        const agent_keyentry_t* entry = addToTable(add, holders, &replaced, sequence, &refused);
        return entry ? handOff(add, entry, &replaced) : refused;
    }
}

cJSON* local_add_clustered(const char* name, const char* address, const char* groups, const char* key_hash,
                           const char* token_id, const char* kid, const char* bearer, const char* source)
{
    mdebug2("add_clustered(%s)", name);
    mdebug1("Dispatching enrollment request to master node");
    char response[OS_SIZE_2048] = "";
    char* id = nullptr;
    char* key = nullptr;
    char* secret = nullptr;
    int code = 0;
    // The credential is forwarded only as a pair; a kid without a bearer, or the reverse, is left
    // out.
    const bool credential = kid && bearer;
    int rc = w_request_agent_add_clustered(response, name, address, groups, key_hash, &id, &key, &secret, nullptr,
                                           nullptr, token_id, credential ? kid : nullptr,
                                           credential ? bearer : nullptr, source, &code);
    cJSON* answer;
    if (rc == 0)
    {
        answer = local_add_answer(id, name, address, key, secret);
    }
    else if (code <= 0)
    {
        // The request failed without an error code from the master, so the worker answers with its
        // own 9016.
        merror("Error %d: %s.", 9016, local_error_message(9016));
        answer = local_answer_error(9016);
    }
    else
    {
        // The prefix is 7 characters long: "ERROR: Duplicate name" is passed on as "Duplicate
        // name", and a text without it stays whole.
        const char* text = strncmp(response, "ERROR: ", 7) == 0 ? response + 7 : response;
        // 9026 to 9028 and 9030 stay at debug level, while every other code, 9029 among them, goes
        // to the rejection log.
        if ((code >= 9026 && code <= 9028) || code == 9030)
        {
            mdebug1("Error %d: %s.", code, text);
        }
        else
        {
            w_auth_client_rejection_logf(false, "Error %d: %s.", code, text);
        }
        answer = local_answer_error_text(code, text);
    }
    free(id);
    // The test is needed for strlen, which must not get null; a failed request may leave key and
    // secret unset. Both are wiped before their memory goes back to the heap.
    if (key)
    {
        OPENSSL_cleanse(key, strlen(key));
        free(key);
    }
    if (secret)
    {
        OPENSSL_cleanse(secret, strlen(secret));
        free(secret);
    }
    return answer;
}
