// The two containers' sizes.
#include <unit/containers.hpp>

namespace unit
{
int Bag::size() const
{
    return 1;
}

int Box::size() const
{
    return 2;
}
} // namespace unit
