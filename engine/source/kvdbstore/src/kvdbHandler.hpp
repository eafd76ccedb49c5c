// The handle the key-value database cache gives out, keeping the loaded database alive.
#pragma once
#include <memory>

#include <kvdbstore/ikvdbHandler.hpp>

namespace kvdbstore
{
class KVMapStore;

class KVDBHandler : public IKVDBHandler
{
public:
    explicit KVDBHandler(std::shared_ptr<const KVMapStore> store);

    const json::Json& get(const std::string& key) const override;
    bool contains(const std::string& key) const override;

private:
    std::shared_ptr<const KVMapStore> m_store;
};
} // namespace kvdbstore
