const char* workerSync(bool worker)
{
    return worker ? "syncreq_keepalive" : "synced";
}
