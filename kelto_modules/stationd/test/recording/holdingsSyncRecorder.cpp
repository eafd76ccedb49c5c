// A libholdings_sync.so for tests: it keeps the start record's bytes and the indexer
// section it was handed in files of the current directory.
#include <cJSON.h>
#include <cstdio>
#include <cstdlib>

#include <holdings_sync/holdingsSync.h>

extern "C" int holdings_sync_start(holdings_sync_log_callback_t, const holdings_sync_config_t* config)
{
    if (FILE* out = fopen("recorded_holdings_sync.bin", "wb"))
    {
        fwrite(config, 1, sizeof *config, out);
        fclose(out);
    }
    if (FILE* out = fopen("recorded_indexer.json", "w"))
    {
        char* text = cJSON_PrintUnformatted(config->indexer_config);
        fputs(text != nullptr ? text : "(null)", out);
        free(text);
        fclose(out);
    }
    return 0;
}

extern "C" void holdings_sync_stop(void)
{
}
