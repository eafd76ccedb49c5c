// The services the registered stage, helper and enrichment builders are made with.
#pragma once
#include <cstddef>
#include <memory>

#include <streamlog/rotationConfig.hpp>

namespace hlp::logpar
{
class Logpar;
}
namespace kvdbstore
{
class IKVDBManager;
}
namespace ioc::kvdb
{
class IKVDBManager;
}
namespace geo
{
class IManager;
}
namespace streamlog
{
class ILogManager;
}
namespace kiconnector
{
class IKIndexerConnector;
}

namespace builder
{
// The services only the registered stage, helper and enrichment builders use.
struct BuilderDeps
{
    // 0 or 1.
    std::size_t logparDebugLvl {0};
    std::shared_ptr<hlp::logpar::Logpar> logpar;
    std::shared_ptr<kvdbstore::IKVDBManager> kvdbManager;
    std::shared_ptr<ioc::kvdb::IKVDBManager> iocManager;
    std::shared_ptr<geo::IManager> geoManager;
    std::shared_ptr<streamlog::ILogManager> logManager;
    streamlog::RotationConfig rotationConfig;
    // Empty when the indexer connector is disabled.
    std::weak_ptr<kiconnector::IKIndexerConnector> indexerConnector;
};
} // namespace builder
