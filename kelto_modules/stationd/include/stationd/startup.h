#pragma once
// Start-up of kelto-manager-stationd: options, home, privileges, module list, threads, stop.

#define KM_PROGRAM "kelto-manager-stationd"
#define KM_DEFAULT_USER "kelto-manager"
#define KM_GROUP "kelto-manager"

// New text: the path itself when absolute (or without a start directory), else start/path.
char* km_resolve_config_path(const char* path, const char* start_dir);
// Builds the module list from the internal options and the configuration file:
// -1 stop, 0, or 1 when a reader logged a problem and start-up may go on.
int km_initialize_default_modules(const char* config_path);
// The whole program; returns only through exit.
[[noreturn]] void km_main(int argc, char** argv);
