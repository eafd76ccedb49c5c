// What the indexer gateway returns: content kinds, a space's resources, the policy hash
// and the counts of a batched query.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <base/json.hpp>

namespace kiconnector
{
// Kind of a content document, told by the index that holds it.
enum class ResourceType : int
{
    Kvdb = 0,
    Decoder = 1,
    Filter = 2,
    Integration = 3,
    Policy = 4
};

// The content of one space.
struct PolicyResources
{
    std::vector<json::Json> kvdbs;
    std::vector<json::Json> decoders;
    std::vector<json::Json> filters;
    std::vector<json::Json> integrations;
    // With "/hash" and "/origin_space"; null when the space has no policy.
    json::Json policy;
};

struct PolicyHashStatus
{
    std::string hash;
    // The policy is enabled, has integrations and a root decoder.
    bool enabled {false};
};

// Outcome of a batched read: documents delivered, and documents read but not delivered
// (malformed, unparsable, refused by the callback). A non-zero failed count means the
// caller holds an incomplete copy.
struct BatchCount
{
    std::size_t processed {0};
    std::size_t failed {0};
};
} // namespace kiconnector
