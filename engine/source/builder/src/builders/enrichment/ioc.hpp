// The IOC enrichment's source fields and mapping configuration, for the stage and tests.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/pointer.h>

#include <base/expression.hpp>
#include <iockvdb/ikvdbManager.hpp>

#include "builders/enrichment/enrichment.hpp"

namespace builder::builders::enrichment
{
// An event field an indicator is read from, parsed once.
struct SourceField
{
    explicit SourceField(std::string pointerText);

    std::string path;
    rapidjson::Pointer pointer;
    // The first element, for a field holding an array.
    rapidjson::Pointer firstElement;
};

// One configured source of an IOC type.
struct IocMappingConfig
{
    std::string iocType;
    std::string dbName;
    std::string sourceLabel;
    // Address then port for "connection"; the one field otherwise.
    std::vector<SourceField> sourceFields;
    // Must resolve in the event before any field is read.
    std::optional<std::string> commonParent;
};

// "/source/ip" gives "/source"; "/ip" gives "/ip"; "/" gives "/"; a text not
// starting with "/" gives "".
std::string firstPointerSegment(std::string_view pointer);

// The appended entry: the indicator (a numeric confidence as text) and the matched source.
json::Json makeIocEnrichmentEntry(const json::Json& indicator, const std::string& sourceLabel);

std::pair<base::FormulaPtr, std::string> iocEnrichmentBuilder(const std::shared_ptr<ioc::kvdb::IKVDBManager>& iocManager,
                                                             const std::vector<IocMappingConfig>& mappings,
                                                             const std::string& stageName,
                                                             bool trace);

// Exceptions of the database lookup pass to the caller; the event is then unchanged.
TransformOp getEachIocEnrichTerm(std::shared_ptr<ioc::kvdb::IKVDBManager> iocManager,
                                 const IocMappingConfig& mapping,
                                 bool trace,
                                 std::shared_ptr<bool> applied);
} // namespace builder::builders::enrichment
