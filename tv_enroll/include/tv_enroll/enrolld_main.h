// The entry of enrolld_main.cpp, called by the program's main.
#pragma once
// The program's start-up, waiting and shutdown.
int enrolld_main(int argc, char** argv);
int enrolld_read_config(const char* path);
