// publishGeneration, the CA bundle replaced under a new generation.
#pragma once

// Replacing the bundle under a new generation: limits, the served leaf's
// chain, the generation from the clock, then a temporary beside the bundle
// renamed over it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "certs_tool/writeContext.hpp"

namespace manager_certs
{

struct PublishResult
{
    int code {0};
    std::string message;
    int64_t generation {0};
    bool directoryNotFlushed {false};
};

struct AtomicWriteResult
{
    bool ok {false};
    std::string message;
    int errorNumber {0};
    bool directoryNotFlushed {false};
};

// A non-empty answer refuses the generation about to be written.
using GenerationCheck = std::function<std::string(int64_t)>;

PublishResult publishGeneration(const WriteContext& context,
                                const ca_bundle::CertificateList& certificates,
                                const GenerationCheck& generationCheck,
                                std::optional<int64_t> explicitGeneration);

AtomicWriteResult writeAtomically(int directoryFd,
                                  const std::string& name,
                                  std::string_view bytes,
                                  const FileIdentity& expected,
                                  const FileOps& ops);

PublishResult failPublish(const WriteContext& context, int code, const std::string& text);

void abandonTemporary(AtomicWriteResult& result,
                      int directoryFd,
                      const std::string& temporaryName,
                      int& temporaryFd,
                      const FileOps& ops,
                      int errorNumber,
                      const std::string& message);

} // namespace manager_certs
