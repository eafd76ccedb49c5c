// The tests' checks of a client's kdb.sock and auth.sock texts against the vocabularies.
#pragma once
// Clients' texts held to the declared vocabularies of the daemons' sockets.
#include <string>

namespace testkit
{

/// Empty when text is "global <word>" of a declared kdb.sock word, with the argument the
/// word needs and a JSON argument of its declared members only; else what is wrong.
std::string kdbUndeclared(const std::string& text);

/// Empty when text is an auth.sock request of a declared function, with nothing but its
/// "function" and "arguments" and arguments of the function's declared members only; else
/// what is wrong.
std::string authUndeclared(const std::string& text);

} // namespace testkit
