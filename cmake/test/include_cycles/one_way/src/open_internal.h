#pragma once
// Of open, whose header it includes: no arrow.
#include <unit/open.h>
#include <unit/text.h>
