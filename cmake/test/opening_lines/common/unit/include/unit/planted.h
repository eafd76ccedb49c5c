#pragma once
// A header that opens with its guard: the line on what it holds comes too late.

int unit_planted(void);
