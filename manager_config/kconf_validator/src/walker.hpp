// Walker, the validation of one value against a compiled schema node.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include <kconf_validator/mode.hpp>

#include "compiledSchema.hpp"

namespace kconf_validator
{
// Walks one value against a compiled schema, writing failures into an error
// report in the order in which a front-to-back reader meets them: a type,
// range or pattern failure when the value is read, an unknown member when its
// name is read, a missing member or a count at the end of its object or
// array, and "enum", "allOf", "anyOf", "oneOf" and "not" at the end of the
// value. A value that fails its own checks is not checked further.
class Walker
{
public:
    struct FirstFailure
    {
        std::string keyword;
        std::string documentPointer;
        std::string schemaPointer;
    };

    Walker(const CompiledSchema& schema, Mode mode, rapidjson::Document& report, std::string pointer);

    bool walk(const rapidjson::Value& value, const Node& declared);

    const FirstFailure& firstFailure() const { return m_first; }

private:
    bool checkString(const rapidjson::Value& value, const Node& node);
    bool checkNumber(const rapidjson::Value& value, const Node& node);
    // A length or count within its optional bounds; fails the first one passed.
    bool withinCount(const Node& node,
                     std::size_t actual,
                     const std::optional<std::size_t>& minimum,
                     const char* minimumKeyword,
                     const std::optional<std::size_t>& maximum,
                     const char* maximumKeyword);
    bool walkObject(const rapidjson::Value& value, const Node& node);
    bool walkMember(const rapidjson::Value::Member& member,
                    const Node& node,
                    std::vector<char>& present,
                    const std::string& objectPointer);
    bool endObject(const rapidjson::Value& value, const Node& node, const std::vector<char>& present);
    bool walkArray(const rapidjson::Value& value, const Node& node);
    bool endValue(const rapidjson::Value& value, const Node& node);

    // Validates in first-failure mode into a report of its own.
    bool alternative(const rapidjson::Value& value, const Node& node, rapidjson::Document& report) const;

    void fail(const Node& node,
              std::string_view keyword,
              rapidjson::Value& detail,
              const std::string& instance,
              const std::string& stoppedAt);
    void noteFirst(std::string_view keyword, const std::string& stoppedAt, const std::string& schemaPointer);
    void addError(std::string_view keyword, rapidjson::Value& detail);
    void merge(rapidjson::Value& report);

    rapidjson::Value text(std::string_view value);
    rapidjson::Document::AllocatorType& allocator() { return m_report.GetAllocator(); }

    const CompiledSchema& m_schema;
    Mode m_mode;
    rapidjson::Document& m_report;
    std::string m_pointer;
    bool m_stopped {false};
    bool m_failed {false};
    FirstFailure m_first;
};
} // namespace kconf_validator
