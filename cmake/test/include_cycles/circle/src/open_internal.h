#pragma once
// The arrow back, from a header of its own: open logs.
#include <unit/log.h>
