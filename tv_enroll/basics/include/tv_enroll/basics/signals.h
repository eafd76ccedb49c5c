// enrolld_block_signals of signals.cpp, for the threads every part starts.
#pragma once

// Every thread but the main one and the password watcher leaves the stop signals to them.
void enrolld_block_signals(void);
