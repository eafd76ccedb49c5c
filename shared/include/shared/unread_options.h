// The internal options no daemon reads, named by the daemon that answers for their section.
#pragma once
// Every option a program looks up (_read_file) is noted; once a daemon has
// read what its start reads, the lines of the file in the sections it answers
// for that it did not look up are read by no daemon: a misspelt name, whose
// value would be ignored without a word.

// Notes that the program looked section.option up in the file at path (_read_file does).
void w_note_option_read(const char* path, const char* section, const char* option);

// Logs each line of the internal options last looked in, in the sections program answers for,
// that names an option it did not look up (or, for the database daemon, a
// section no daemon reads), with the known name it most likely meant: an error
// when as_error is set, else a warning. The number of such lines.
int w_report_unread_options(const char* program, int as_error);
