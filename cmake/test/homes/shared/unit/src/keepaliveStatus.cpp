// A short connection status where the connection status is named: refused.
struct agent_info
{
    const char* connection_status;
};

void markUp(agent_info* info)
{
    info->connection_status = "active";
}
