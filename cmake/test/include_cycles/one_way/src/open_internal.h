// Include-cycles fixture, one way: open's internal header, including its own module's header.
#pragma once
// Of open, whose header it includes: no arrow.
#include <unit/open.h>
#include <unit/text.h>
