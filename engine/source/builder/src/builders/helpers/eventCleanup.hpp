// Declares the event clean-up helpers and the name normaliser they and the outputs share.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "builders/types.hpp"

// Helpers that prepare an event for indexing or mark it as dropped.
namespace builder::builders
{
// Lower-case snake case of a name: ASCII letters lowered, digits kept, runs of
// separators (space - . / : \ _) one '_', no leading or trailing '_', every
// other byte dropped. The result may be empty.
void normalizeName(std::string_view text, std::string& out);
std::string normalizeName(std::string_view text);

// One walk of the key sanitiser; changes are collected and applied only after
// the whole walk succeeded.
struct SanitizeContext
{
    using Normalizer = void (*)(std::string_view, std::string&);

    SanitizeContext(Normalizer normalizer, bool deepWalk, rapidjson::Document::AllocatorType& documentAllocator);

    // Writes the collected key renames, then the string rewrites.
    void apply();

    Normalizer normalize;
    bool deep;
    rapidjson::Document::AllocatorType& allocator;
    std::string buffer;
    std::vector<std::pair<rapidjson::Value*, std::string>> keyRenames;
    std::vector<std::pair<rapidjson::Value*, std::string>> stringRewrites;
};

// Records the changes that make the value's keys (and strings) snake case;
// true when there is any. Throws std::runtime_error on an empty result, a
// collision or an unsupported value.
bool sanitizeKeys(SanitizeContext& context, rapidjson::Value& value, bool inArray);

// delete_custom_fields(): drops the top-level fields the schema does not define.
TransformOp opBuilderHelperEraseCustomFields(const Reference& targetField,
                                             const OpArgs& args,
                                             const BuildCtxPtr& buildCtx);
// snake_case_keys([deep]): snake case for the target's keys or strings.
TransformOp opBuilderHelperSanitizeFields(const Reference& targetField,
                                          const OpArgs& args,
                                          const BuildCtxPtr& buildCtx);
// discard_event(): marks the event discarded, stripping it first when discarded
// events are indexed.
TransformOp opBuilderHelperDiscardEvents(const Reference& targetField, const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
