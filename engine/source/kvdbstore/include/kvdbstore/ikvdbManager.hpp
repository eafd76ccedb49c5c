// The interface of the key-value database cache: a namespace's databases loaded on demand
// and shared by all their live handles.
#pragma once
#include <memory>
#include <string>

#include <kvdbstore/ikvdbHandler.hpp>

namespace cm::store
{
class ICMStoreNSReader;
}

namespace kvdbstore
{
// Loads a namespace's key-value databases on demand and shares each loaded
// database between all its live handles.
class IKVDBManager
{
public:
    virtual ~IKVDBManager() = default;

    // Never null. The content store's exceptions pass through.
    virtual std::shared_ptr<IKVDBHandler> getKVDBHandler(const cm::store::ICMStoreNSReader& ns,
                                                         const std::string& dbName) = 0;
};
} // namespace kvdbstore
