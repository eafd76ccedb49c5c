// The JSON log's path written by hand: refused.
const char* kJsonLog = "logs/kelto-manager.json";
