// Holders a newcomer replaces: out of the key table while the newcomer is being kept and told,
// removed for good only then, put back when it is refused or its answer cannot be given.
#include <tv_enroll/admission/replaced_holders.h>

#include <string>

#include <openssl/crypto.h>

#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/writer/purge_journal.h>

// Up to two holders pass through one enrolld_replaced_t: detaching fills a saved entry and a
// duplicate key entry per slot, then removal queues the duplicates or restoring hands the saved
// entries back to the key table. The destructor forgets whatever is left, so a path that does
// neither leaves the holders out of the table.
enrolld_replaced_t::~enrolld_replaced_t()
{
    enrolld_holders_forget(this);
}

void enrolld_holders_detach(char replace[2][32], enrolld_replaced_t* out)
{
    for (int i = 0; i < 2; ++i)
    {
        char* id = replace[i];
        const int index = id[0] ? TV_FindKeyById(&enrolld_keys, id) : -1;
        // A holder that cannot be saved stays in the table and its slot stays empty.
        if (index >= 0 && enrolld_keys_save(id, &out->saved[i]))
        {
            out->entries[i] = TV_DupKeyEntry(enrolld_keys.entries[index]);
            purge_reserve_id(id);
            const std::string kept = id;
            TV_DeleteKey(&enrolld_keys, kept.c_str(), 0);
        }
        id[0] = '\0';
    }
}

bool enrolld_holders_remove(enrolld_replaced_t* replaced)
{
    bool queued = false;
    for (agent_keyentry_t*& entry : replaced->entries)
    {
        if (entry)
        {
            add_remove(entry);
            TV_FreeKey(entry);
            // Nulled so that the later forgetting does not free the entry twice.
            entry = nullptr;
            queued = true;
        }
    }
    return queued;
}

void enrolld_holders_restore(enrolld_replaced_t* replaced)
{
    for (const enrolld_saved_entry_t& holder : replaced->saved)
    {
        if (!holder.id.empty())
        {
            enrolld_keys_restore(&holder);
        }
    }
    enrolld_holders_forget(replaced);
}

void enrolld_holders_forget(enrolld_replaced_t* replaced)
{
    for (int i = 0; i < 2; ++i)
    {
        if (replaced->entries[i])
        {
            TV_FreeKey(replaced->entries[i]);
            replaced->entries[i] = nullptr;
        }
        enrolld_saved_entry_t& saved = replaced->saved[i];
        // Wiped before the assignment below, which would drop or overwrite the buffers without
        // clearing the key text.
        OPENSSL_cleanse(saved.key.data(), saved.key.size());
        OPENSSL_cleanse(saved.raw_line.data(), saved.raw_line.size());
        saved = enrolld_saved_entry_t();
    }
}
