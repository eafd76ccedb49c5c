// The IOC enrichment stage: sources from its configuration, indicator lookups in the
// IOC databases and the appended entries.
#include "builders/enrichment/ioc.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include <base/utils/stringUtils.hpp>
#include <iockvdb/iocTypes.hpp>

#include "builders/enrichment/stage.hpp"

namespace builder::builders::enrichment
{
namespace
{
using EventPtr = std::shared_ptr<json::Json>;
constexpr auto ENRICHMENTS = "/kelto/threat/enrichments";

// A malformed source throws while the configuration is parsed, before any event is handled. An
// empty array is accepted and gives no mappings. Each element becomes one mapping with two source
// fields.
std::vector<IocMappingConfig> parseConnectionSources(const json::Json& config, const ioc::IocTypeInfo& info)
{
    const auto sources = config.getArray("/connection/sources");
    if (!sources)
    {
        throw std::runtime_error("IOC mapping for 'connection' must have a 'sources' array");
    }
    // Parsed once for the process and shared by later calls, since the two member names are fixed.
    static const auto IP_FIELD = json::makeJsonPointer("/ip_field");
    static const auto PORT_FIELD = json::makeJsonPointer("/port_field");
    std::vector<IocMappingConfig> mappings;
    for (const auto& source : *sources)
    {
        std::string ipField;
        std::string portField;
        // Both members are required: a source with an address but no port is refused, because the
        // lookup key needs both parts.
        if (source.readString(IP_FIELD, ipField) != json::Json::Found
            || source.readString(PORT_FIELD, portField) != json::Json::Found)
        {
            throw std::runtime_error("Connection source must have 'ip_field' and 'port_field'");
        }
        SourceField ip(json::Json::dotPathToPointer(ipField));
        SourceField port(json::Json::dotPathToPointer(portField));
        std::optional<std::string> commonParent;
        // The parent is kept only if both fields share it. "source.ip" and "source.port" give
        // "/source"; "source.ip" and "destination.port" leave it unset, and the term then goes
        // straight to reading the fields. It has to be worked out before both fields are moved
        // into the mapping below.
        if (auto parent = firstPointerSegment(ip.path); !parent.empty() && parent == firstPointerSegment(port.path))
        {
            commonParent = std::move(parent);
        }
        // The order of the two fields is the order in which the term joins their texts into the
        // key, so the address must stay ahead of the port. The label, for example "source.ip,
        // source.port", is used for the entry and the trace texts.
        mappings.push_back({std::string(info.name),
                            std::string(info.dbName),
                            fmt::format("{}, {}", ipField, portField),
                            {std::move(ip), std::move(port)},
                            std::move(commonParent)});
    }
    return mappings;
}

// Handles the types whose key is a single field. Here each source is a plain string, not an
// object, and sits under the type's own name in the configuration.
std::vector<IocMappingConfig> parseFieldSources(const json::Json& config, const ioc::IocTypeInfo& info)
{
    const auto path = fmt::format("/{}/sources", info.name);
    const auto sources = config.getArray(path);
    if (!sources)
    {
        throw std::runtime_error(
            fmt::format("IOC mapping for '{}' requires 'sources' array at '{}'", info.name, path));
    }
    std::vector<IocMappingConfig> mappings;
    for (const auto& source : *sources)
    {
        if (!source.isString(""))
        {
            throw std::runtime_error(fmt::format("Source field must be a string for IOC type '{}'", info.name));
        }
        // The string check above is what allows the result to be dereferenced without a test.
        auto field = *source.getString("");
        SourceField sourceField(json::Json::dotPathToPointer(field));
        // With a single field there is nothing to compare, so the parent is set for each mapping.
        // For a root field such as "ip" it is the field itself, "/ip".
        auto commonParent = firstPointerSegment(sourceField.path);
        mappings.push_back({std::string(info.name),
                            std::string(info.dbName),
                            std::move(field),
                            {std::move(sourceField)},
                            std::move(commonParent)});
    }
    return mappings;
}

// The field's text: a string (or the array's first string), an integer in
// decimal or a double in the "%f" form; empty when it has none.
std::string valueText(const json::Json& event, const SourceField& field)
{
    std::string text;
    // A string that is present but empty is returned at once, without trying the first element or
    // the numbers. The caller treats that empty text like a missing field.
    if (event.readString(field.pointer, text) == json::Json::Found
        || event.readString(field.firstElement, text) == json::Json::Found)
    {
        return text;
    }
    // Integers are tried before doubles so that a port stored as 443 becomes "443" and not
    // "443.000000".
    if (const auto integer = event.getInt64(field.path))
    {
        return std::to_string(*integer);
    }
    if (const auto real = event.getDouble(field.path))
    {
        // The fixed form has six decimals: 1.5 becomes "1.500000".
        return fmt::format("{:f}", *real);
    }
    return text;
}
} // namespace

// Both pointers are built from the member path, not from the parameter, which has been moved from
// by then. This works because path is declared first in the struct and members are initialised in
// declaration order.
SourceField::SourceField(std::string pointerText)
    : path(std::move(pointerText))
    , pointer(json::makeJsonPointer(path.c_str()))
    , firstElement(json::makeJsonPointer((path + "/0").c_str()))
{
}

std::string firstPointerSegment(std::string_view pointer)
{
    if (pointer.empty() || pointer.front() != '/')
    {
        return {};
    }
    if (pointer.size() == 1)
    {
        return "/";
    }
    // The search starts after the leading slash. When no second slash follows, find gives npos and
    // substr takes the whole text.
    return std::string(pointer.substr(0, pointer.find('/', 1)));
}

json::Json makeIocEnrichmentEntry(const json::Json& indicator, const std::string& sourceLabel)
{
    json::Json entry;
    entry.setObject();
    // The entry gets the indicator first, and the confidence is then rewritten inside the entry,
    // so the document from the database keeps its number.
    entry.set("/indicator", indicator);
    constexpr auto CONFIDENCE = "/indicator/confidence";
    if (entry.isNumber(CONFIDENCE))
    {
        // The integer form goes first so that 80 becomes "80"; 0.5 goes through the double branch
        // and becomes "0.5". A confidence that is already text, or absent, is left as it is.
        if (const auto integer = entry.getInt64(CONFIDENCE))
        {
            entry.setString(std::to_string(*integer), CONFIDENCE);
        }
        else if (const auto real = entry.getNumberAsDouble(CONFIDENCE))
        {
            entry.setString(fmt::format("{}", *real), CONFIDENCE);
        }
    }
    entry.setObject("/matched");
    entry.setString(sourceLabel, "/matched/field");
    return entry;
}

// The flag must not be null when trace is on, as a match then writes through it.
TransformOp getEachIocEnrichTerm(std::shared_ptr<ioc::kvdb::IKVDBManager> iocManager,
                                 const IocMappingConfig& mapping,
                                 bool trace,
                                 std::shared_ptr<bool> applied)
{
    struct Term
    {
        std::shared_ptr<ioc::kvdb::IKVDBManager> manager;
        IocMappingConfig mapping;
        bool trace;
        std::shared_ptr<bool> applied;
    };
    // The state is held behind one shared pointer, so copying the returned function copies a
    // pointer and not the mapping. It is const because the same term may run for several events at
    // once.
    auto term = std::make_shared<const Term>(Term {std::move(iocManager), mapping, trace, std::move(applied)});

    return [term](EventPtr event) -> base::result::Result<EventPtr>
    {
        const auto& mapping = term->mapping;
        // The text is formatted only in a traced build; otherwise the failure carries an empty
        // string and costs no formatting.
        const auto notFound = [&]()
        {
            return term->trace ? fmt::format("IOC({}) -> Failure: Source field(s) not found for '{}'",
                                             mapping.iocType,
                                             mapping.sourceLabel)
                               : std::string();
        };
        // One check of the shared parent spares the separate field reads for events that lack the
        // whole object.
        if (mapping.commonParent && !event->exists(*mapping.commonParent))
        {
            return base::result::makeFailure(std::move(event), notFound());
        }
        std::string key;
        for (const auto& field : mapping.sourceFields)
        {
            auto text = valueText(*event, field);
            // One field without a value ends the term, so a partial key, such as an address
            // without its port, is never looked up.
            if (text.empty())
            {
                return base::result::makeFailure(std::move(event), notFound());
            }
            if (!key.empty())
            {
                key.push_back(':');
            }
            key.append(text);
        }
        // Lowering the joined key makes the lookup independent of the case used in the event:
        // "Example.COM" is looked up as "example.com". The trace texts below show the lowered key.
        key = base::utils::toLowerCase(key);

        const auto document = term->manager->get(mapping.dbName, key);
        bool appended = false;
        if (document && !document->isArray(""))
        {
            event->appendJson(makeIocEnrichmentEntry(*document, mapping.sourceLabel), ENRICHMENTS);
            appended = true;
        }
        else if (document)
        {
            // One key may hold several indicators, and each gets an entry of its own. An empty
            // array appends nothing and so ends in the failure below, like a missing key. The
            // vector from value_or is a temporary that the loop keeps alive.
            for (const auto& indicator : document->getArray("").value_or(std::vector<json::Json> {}))
            {
                event->appendJson(makeIocEnrichmentEntry(indicator, mapping.sourceLabel), ENRICHMENTS);
                appended = true;
            }
        }
        if (!appended)
        {
            return base::result::makeFailure(
                std::move(event),
                term->trace ? fmt::format("IOC({}) -> Failure: IOC key '{}' not found for field '{}'",
                                          mapping.iocType,
                                          key,
                                          mapping.sourceLabel)
                            : std::string());
        }
        // Only a traced build reads it; the router's workers share the untraced one.
        if (term->trace)
        {
            *term->applied = true;
        }
        return base::result::makeSuccess(
            std::move(event),
            term->trace ? fmt::format("IOC({}) -> Success: IOC match found for field '{}' with key '{}'",
                                      mapping.iocType,
                                      mapping.sourceLabel,
                                      key)
                        : std::string());
    };
}

std::pair<base::FormulaPtr, std::string> iocEnrichmentBuilder(const std::shared_ptr<ioc::kvdb::IKVDBManager>& iocManager,
                                                             const std::vector<IocMappingConfig>& mappings,
                                                             const std::string& stageName,
                                                             bool trace)
{
    // A missing manager stops the build here, so the terms can use it without a check for each
    // event.
    if (!iocManager)
    {
        throw std::runtime_error("IOC enrichment requires a valid KVDB IOC manager");
    }
    // One flag is shared by all the terms of this stage and by the stage itself, so a match by any
    // single source is enough to set it.
    auto applied = std::make_shared<bool>(false);
    std::vector<base::FormulaPtr> terms;
    terms.reserve(mappings.size());
    for (const auto& mapping : mappings)
    {
        terms.push_back(
            TransformTerm::create("ioc_enrichment", getEachIocEnrichTerm(iocManager, mapping, trace, applied)));
    }
    return {makeStage(stageName, std::move(terms), trace, applied), stageName};
}

// The configuration is checked and parsed once, in this call. The returned builder only reads its
// captures, so it can be called repeatedly, traced or not, and each call makes new terms with a
// new flag.
EnrichmentBuilder getIocEnrichmentBuilder(std::shared_ptr<ioc::kvdb::IKVDBManager> iocManager,
                                          const json::Json& config,
                                          std::string_view iocType)
{
    if (!config.isObject(""))
    {
        throw std::runtime_error("IOC mapping configuration must be a JSON object");
    }
    // The name must match a row of the type table exactly, including case.
    const auto info = std::find_if(ioc::IOC_TYPES.begin(),
                                   ioc::IOC_TYPES.end(),
                                   [iocType](const ioc::IocTypeInfo& row) { return row.name == iocType; });
    if (info == ioc::IOC_TYPES.end())
    {
        throw std::runtime_error(fmt::format("Unknown IOC type '{}'", iocType));
    }
    auto mappings = info->type == ioc::IocType::Connection ? parseConnectionSources(config, *info)
                                                           : parseFieldSources(config, *info);
    return [iocManager = std::move(iocManager),
            mappings = std::move(mappings),
            stageName = fmt::format("enrichment/IOC/{}", info->name)](bool trace)
    { return iocEnrichmentBuilder(iocManager, mappings, stageName, trace); };
}
} // namespace builder::builders::enrichment
