// The interface of which fields the assets of one type may modify.
#pragma once
#include <base/jsonDotPath.hpp>
#include <base/name.hpp>

namespace builder
{
// Which event fields the assets of one type may modify.
class IAllowedFields
{
public:
    virtual ~IAllowedFields() = default;

    // assetType is the one-part type name (decoder, filter, output).
    virtual bool check(const base::Name& assetType, const DotPath& field) const = 0;
    // Whether check can refuse any field for the asset type.
    virtual bool isRestricted(const base::Name& assetType) const
    {
        (void)assetType;
        return true;
    }
};
} // namespace builder
