// The daemons' log's path written by hand: refused.
const char* kManagerLog = "logs/kelto-manager.log";
