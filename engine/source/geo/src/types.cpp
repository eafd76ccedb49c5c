// Names the geolocation database kinds ("city", "asn").
#include <geo/types.hpp>

#include <stdexcept>

namespace geo
{
std::string typeName(Type type)
{
    switch (type)
    {
        case Type::CITY: return "city";
        case Type::ASN: return "asn";
        default: throw std::logic_error("Not handled geo::Type in typeName");
    }
}
} // namespace geo
