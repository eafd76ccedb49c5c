// w_home_from_executable, for daemon_op.cpp and daemon_op_test.
#pragma once
// The home rule of w_homedir, open to the tests of the daemons' start.
#include <string>

// The home that an executable path implies: its directory, cut above a "bin" component.
std::string w_home_from_executable(const std::string& executable);
