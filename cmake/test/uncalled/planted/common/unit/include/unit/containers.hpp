// Two containers with one member name: the product calls one of them.
#pragma once

namespace unit
{
class Bag
{
public:
    int size() const;
};

class Box
{
public:
    int size() const;
};
} // namespace unit
