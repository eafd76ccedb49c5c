// w_logging_reset, for debug_op.cpp and debug_op_test.
#pragma once
// Back to the state of a freshly started process, so each test case starts
// as a daemon does.
void w_logging_reset(void);
