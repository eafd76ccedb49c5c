// Include-cycles fixture, circle: open's internal header, whose include closes the circle.
#pragma once
// The arrow back, from a header of its own: open logs.
#include <unit/log.h>
