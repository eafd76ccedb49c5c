// The start-up of kelto-manager-stationd, the module host.
#pragma once
// Start-up of kelto-manager-stationd: options, home, privileges, module list, threads, stop.

#define KM_DEFAULT_USER "kelto-manager"
#define KM_GROUP "kelto-manager"

// New text: the path itself when absolute (or without a start directory), else start/path.
char* km_resolve_config_path(const char* path, const char* start_dir);
// The whole program; returns only through exit.
[[noreturn]] void km_main(int argc, char** argv);
