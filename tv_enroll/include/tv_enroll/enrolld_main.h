#pragma once
// The program's start-up, waiting and shutdown.
int enrolld_main(int argc, char** argv);
int enrolld_read_config(const char* path);
