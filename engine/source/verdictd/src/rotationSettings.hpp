// Declares the channel settings of the events output and the event dumper.
#pragma once
#include <streamlog/rotationConfig.hpp>

namespace conf
{
class Conf;
} // namespace conf

namespace verdictd
{
// Channel settings of the events output and of the event dumper.
streamlog::RotationConfig eventsRotation(const conf::Conf& options);
streamlog::RotationConfig dumperRotation(const conf::Conf& options);
} // namespace verdictd
