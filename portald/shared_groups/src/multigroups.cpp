// Multigroups: the database's lists of groups, each built from its members' folders
// into a folder named by the list's hash, and dropped when no agent has it any more.
#include <portald/shared_groups/shared_files.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <group_name/group_name.h>
#include <portald/daemon_config/settings.h>
#include <portald/shared_groups/legacy_sum.h>
#include <shared/debug_op.h>
#include <shared/file_info.h>
#include <shared/shared_file.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <tv_crypto/sha256_op.h>

#include "shared_files_internal.h"

using namespace shared_scan;

namespace
{
// A list of 128 names passes listIsValid; with 129 splitList stops and the list is refused.
constexpr size_t kMaxMembers = 128;

// The database's list of multigroups could not be read in this scan.
bool g_listFailed = false;

// The merged-file check of a known group or multigroup against a new table.
void rescanKnown(shared_group_t* group, const char* hash)
{
    // The old table is held back for the comparison, since the call below stores a new one in
    // group->files.
    TVHash* old = group->files;
    group->files = nullptr;
    // With create 0 nothing is built: the folder is cleared down to its merged file, and that
    // file's sum and time are read.
    c_multi_group(group->name, &group->files, group->merged_sum, hash, 0);
    if (!group_files_changed(old, group->files))
    {
        TVHash_Free(old);
        return;
    }
    if (portald_options.merge_shared)
    {
        // The table from the check is freed first, because the rebuild assigns another one over
        // the pointer.
        TVHash_Free(group->files);
        group->files = nullptr;
        c_multi_group(group->name, &group->files, group->merged_sum, hash, 1);
        mdebug2("Multigroup '%s' was modified from outside, so it was regenerated.", group->name);
    }
    else
    {
        mdebug2("Multigroup '%s' was modified from outside.", group->name);
    }
    TVHash_Free(old);
}

// The names of a multigroup list, at most kMaxMembers + 1 of them (one more tells a list too long).
std::vector<std::string> splitList(const char* list)
{
    std::vector<std::string> members;
    const std::string text = list;
    size_t start = 0;
    // The test is "less or equal" so that an empty last name is kept: "a," gives "a" and "", and
    // listIsValid gets to judge both. A single name without a comma gives one member.
    while (start <= text.size() && members.size() <= kMaxMembers)
    {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
        {
            comma = text.size();
        }
        members.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return members;
}

// Reads the flags of the groups table without setting them, so they must be up to date before
// process_multi_groups runs. A member that is unknown or no longer present counts as changed,
// which makes the multigroup be built without it.
bool memberChanged(const char* list)
{
    for (const std::string& member : splitList(list))
    {
        const auto* group = static_cast<const shared_group_t*>(TVHash_Get(groups, member.c_str()));
        if (group == nullptr || !group->present || group->changed)
        {
            return true;
        }
    }
    return false;
}

// One {"group", "group_hash"} of the database's answer into the per-scan list.
void addMultigroup(const cJSON* item)
{
    const cJSON* list = cJSON_GetObjectItem(item, "group");
    const cJSON* hash = cJSON_GetObjectItem(item, kdb_vocabulary::answer_members::kGroupHash);
    // A list without a comma names a single group, which is no multigroup.
    if (!cJSON_IsString(list) || strchr(list->valuestring, ',') == nullptr || !cJSON_IsString(hash))
    {
        return;
    }
    // Both become paths: anything else than a plain hash and plain names is skipped.
    if (!shared_hash_is_valid(hash->valuestring) || !listIsValid(list->valuestring))
    {
        mdebug1("Skipping multigroup '%.255s' with hash '%.64s': not a valid group list or hash.", list->valuestring,
                hash->valuestring);
        return;
    }
    char* copy = strdup(hash->valuestring);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    // On success the table owns the copy and frees it when process_deleted_multi_groups drops the
    // table; with any other result it is freed here.
    if (TVHash_Add(m_hash, list->valuestring, copy) != 2)
    {
        mdebug2("Couldn't add multigroup '%s' to hash table 'm_hash'", list->valuestring);
        free(copy);
    }
}
} // namespace

bool shared_scan::listIsValid(const char* list)
{
    const std::vector<std::string> members = splitList(list);
    if (members.size() > kMaxMembers)
    {
        return false;
    }
    for (const std::string& member : members)
    {
        if (w_group_name_follows_rule(member.c_str()) == 0)
        {
            return false;
        }
    }
    return true;
}

// Writes the first 32 of the 64 hexadecimal characters of the list's SHA-256, plus a terminator,
// so out needs 33 bytes. Folders are created under the database's hash but removed under this one,
// so both must be formed the same way.
void shared_scan::multigroupHash(const char* list, char* out)
{
    os_sha256 digest;
    TV_SHA256_String(list, digest);
    memcpy(out, digest, 32);
    out[32] = '\0';
}

// Null, upper-case letters, and any slash or dot give false; the value can therefore be a single
// folder name and no longer path.
bool shared_hash_is_valid(const char* hash)
{
    if (hash == nullptr || strlen(hash) != 32)
    {
        return false;
    }
    for (const char* c = hash; *c != '\0'; ++c)
    {
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')))
        {
            return false;
        }
    }
    return true;
}

// Copies the members' files into the hash folder, lets c_group merge them there and removes the
// copies again, so that between builds the folder holds the merged file alone. With create 0 the
// existing merged file is just read.
int c_multi_group(const char* multi_group, TVHash** files, char* merged_sum, const char* hash_dir, int create)
{
    char dir[4097];
    snprintf(dir, sizeof dir, "%s/%s", multigroups_dir(), hash_dir);
    static const char* const keep[] = {SHARED_FILE_NAME, nullptr};
    // Copies left from an interrupted build must go first: they would be merged again, and
    // agent.conf is appended to, so its old text would appear twice.
    clear_dir_except(dir, keep);
    if (!create)
    {
        // Every way out stores a table in *files, so a caller can compare or free it without
        // testing for this case.
        if (probe_directory(multigroups_dir()) != 2)
        {
            mdebug2("Opening directory: '%s': %s", multigroups_dir(), strerror(errno));
            *files = newFileTable();
            return 0;
        }
        c_group(hash_dir, files, merged_sum, multigroups_dir(), 0, 1);
        return 0;
    }
    if (probe_directory(shared_files_dir()) != 2)
    {
        mdebug2("Opening directory: '%s': %s", shared_files_dir(), strerror(errno));
        *files = newFileTable();
        return 0;
    }
    // The order of the list matters. For "a,b" with a file x.txt in both, the one from b replaces
    // the one from a, while agent.conf gets the text of a followed by that of b.
    for (const std::string& member : splitList(multi_group))
    {
        // A linked folder is left out and the remaining members still make up the multigroup.
        if (linkedGroupFolder(member))
        {
            continue;
        }
        const std::string source = g_sharedDir + "/" + member;
        if (copy_directory(source.c_str(), dir, member.c_str()) != 0)
        {
            // A partial copy would be merged and pushed: keep the old file and sum,
            // and leave a table the next scan sees as changed.
            merror("Cannot build multigroup '%s': the files of group '%s' could not be copied. Keeping its previous "
                   "merged file.",
                   multi_group, member.c_str());
            clear_dir_except(dir, keep);
            *files = newFileTable();
            return -1;
        }
    }
    if (probe_directory(multigroups_dir()) == 2)
    {
        // The hash is passed as the group name, so the merged file's first line is # and the hash,
        // not the list.
        c_group(hash_dir, files, merged_sum, multigroups_dir(), 1, 1);
        clear_dir_except(dir, keep);
    }
    else
    {
        *files = newFileTable();
    }
    return 0;
}

void process_multi_groups(cJSON* answer)
{
    // Kept for process_deleted_multi_groups, which must not take an unread list for an empty one.
    g_listFailed = answer == nullptr;
    if (g_listFailed)
    {
        // Without the list nothing is known to be gone: the multigroups stay as they are.
        uint32_t index = 0;
        for (TVHashNode* node = TVHash_Begin(multi_groups, &index); node != nullptr;
             node = TVHash_Next(multi_groups, &index, node))
        {
            static_cast<shared_group_t*>(node->data)->present = 1;
        }
        return;
    }
    // The answer holds one array per page.
    const cJSON* page = nullptr;
    cJSON_ArrayForEach(page, answer)
    {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, page)
        {
            addMultigroup(item);
        }
    }
    cJSON_Delete(answer);

    uint32_t index = 0;
    // m_hash now maps each accepted list to its hash. Every multigroup brought up to date here is
    // marked present, and process_deleted_multi_groups then drops the unmarked ones, so it has to
    // run after this.
    for (TVHashNode* node = TVHash_Begin(m_hash, &index); node != nullptr; node = TVHash_Next(m_hash, &index, node))
    {
        const char* list = node->key;
        const char* hash = static_cast<const char*>(node->data);
        char dir[4097];
        snprintf(dir, sizeof dir, "%s/%s", multigroups_dir(), hash);
        if (probe_directory(dir) != 2)
        {
            if (errno == ENOENT)
            {
                mdebug2("Making multi-group directory: %s", dir);
                if (makeDirectory(dir) != 0)
                {
                    merror("Cannot create multigroup directory '%s': %s (%d)", dir, strerror(errno), errno);
                    // Skipping leaves the present mark unset, so a multigroup already in the table
                    // is dropped at the end of this scan.
                    continue;
                }
            }
            else
            {
                merror("Cannot open multigroup directory '%s': %s (%d)", dir, strerror(errno), errno);
                continue;
            }
        }
        auto* group = static_cast<shared_group_t*>(TVHash_Get(multi_groups, list));
        if (group != nullptr)
        {
            // A changed member calls for a rebuild at once. Without one, the check is whether the
            // multigroup's own merged file was touched.
            if (memberChanged(list))
            {
                TVHash_Free(group->files);
                group->files = nullptr;
                // merge_shared serves as the create flag: when it is 0 the existing merged file is
                // read and nothing is built.
                c_multi_group(list, &group->files, group->merged_sum, hash, portald_options.merge_shared);
                mdebug2("Multigroup '%s' has changed.", list);
            }
            else
            {
                rescanKnown(group, hash);
            }
        }
        else
        {
            group = newGroup(list);
            // From a result of 2 on, the table holds the record and it is filled in place below;
            // otherwise it is still ours to free.
            if (TVHash_Add(multi_groups, list, group) != 2)
            {
                merror("Couldn't add multigroup '%s' to hash table 'multi_groups'", list);
                freeGroup(group);
                continue;
            }
            c_multi_group(list, &group->files, group->merged_sum, hash, portald_options.merge_shared);
        }
        // Comes after the merged sum is settled, as the 4.x sum is derived from it. When neither
        // basis changed, the file is not read.
        refresh_legacy_merged_sum(group, multigroups_dir(), hash);
        group->present = 1;
    }
}

void process_deleted_multi_groups(int initial)
{
    // The first scan also clears folders left by an earlier run, which no table knows. After a
    // failed list m_hash is empty, and the same call would remove the folders of multigroups still
    // in use.
    if (initial && !g_listFailed)
    {
        // A kept directory keeps only the entries named below it.
        std::vector<std::string> names;
        uint32_t index = 0;
        for (TVHashNode* node = TVHash_Begin(m_hash, &index); node != nullptr;
             node = TVHash_Next(m_hash, &index, node))
        {
            names.push_back(std::string(static_cast<const char*>(node->data)) + "/" + SHARED_FILE_NAME);
        }
        std::vector<const char*> keep;
        // A second loop, because names may move its strings while it grows and pointers taken
        // earlier would then dangle.
        for (const std::string& name : names)
        {
            keep.push_back(name.c_str());
        }
        keep.push_back(nullptr);
        clear_dir_except(multigroups_dir(), keep.data());
    }
    // The list lasts for one scan. It is emptied after the keep list was made from it and before
    // the next answer is added.
    TVHash_Free(m_hash);
    m_hash = newTable(free);
    uint32_t index = 0;
    TVHashNode* node = TVHash_Begin(multi_groups, &index);
    while (node != nullptr)
    {
        // Fetched first, because the deletion below takes the current node out of the table.
        TVHashNode* next = TVHash_Next(multi_groups, &index, node);
        auto* group = static_cast<shared_group_t*>(node->data);
        if (group->present)
        {
            // Cleared so that the next scan has to mark the multigroup again for it to stay.
            group->present = 0;
        }
        else
        {
            char hash[33];
            // The record does not hold the hash, so it is computed again from the list.
            multigroupHash(group->name, hash);
            const std::string dir = g_multigroupsDir + "/" + hash;
            remove_path_recursive(dir.c_str());
            freeGroup(TVHash_Delete(multi_groups, node->key));
        }
        node = next;
    }
}
