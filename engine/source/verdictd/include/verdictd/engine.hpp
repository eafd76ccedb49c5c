// Declares the whole life of the engine daemon, which its main function runs.
#pragma once

namespace verdictd
{
// The whole life of kelto-manager-verdictd: start-up, run loop and shutdown.
// Answers the process exit status.
int runEngine(int argc, char* argv[]);
} // namespace verdictd
