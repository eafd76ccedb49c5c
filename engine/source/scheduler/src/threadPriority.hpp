// Declares the nice value change a scheduler worker makes while a task runs.
#pragma once

namespace scheduler
{
// Sets the calling thread's nice value, clamped into -20..19; failures are logged.
void setCurrentThreadPriority(int value);
} // namespace scheduler
