// km_initialize_default_modules, the station daemon's module list built at start-up.
#pragma once
// The host's module list as start-up builds it: internal options first, then the configuration file.

// -1 stop, 0, or 1 when a reader logged a problem and start-up may go on.
int km_initialize_default_modules(const char* config_path);
