// The clock thread of clock.cpp, which start-up launches.
#pragma once
// The daemon's one-second clock thread.

// Stores the shared clock each second and has the legacy road report the drops it
// holds back.
void* rem_clock_thread(void* unused);
