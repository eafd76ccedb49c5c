// The groups' shared folder joined to the configuration directory by hand: refused.
const char* kGroupFiles = KELTO_CONFIG_DIR "/shared";
