// A short connection status before the call that names what it is: refused.
void startup(int id)
{
    const char* status = "pending";
    updateConnectionStatus(id, status);
}
