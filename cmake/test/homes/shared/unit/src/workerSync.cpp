// Homes fixture: an agent's sync-status values spelled in a product source, to be refused.
const char* workerSync(bool worker)
{
    return worker ? "syncreq_keepalive" : "synced";
}
