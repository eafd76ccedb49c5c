// buildRequestHead of requestHead.cpp, private to session.cpp and requestHeadTest.
#pragma once
// The request head writer shared by the session and its tests.

#include <string>

#include "portald/downstream/downstreamTypes.hpp"

namespace portald::downstream
{

/// Request line and headers up to the empty line; nothing is checked or escaped.
std::string buildRequestHead(const DownstreamRequest& request);

} // namespace portald::downstream
