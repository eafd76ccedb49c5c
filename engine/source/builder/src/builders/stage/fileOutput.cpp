// The file output: the channel named from the space and file, opened at build time,
// and the compact JSON of each event written to it.
#include "builders/stage/fileOutput.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <streamlog/channelName.hpp>

#include "builders/ibuildCtx.hpp"
#include "builders/stage/eventText.hpp"
#include "builders/stage/outputs.hpp"

namespace builder::builders
{
namespace
{
constexpr const char* STAGE = "file";
using Event = std::shared_ptr<json::Json>;
} // namespace

StageBuilder getFileOutputBuilder(const std::shared_ptr<streamlog::ILogManager>& logManager,
                                  const streamlog::RotationConfig& config)
{
    return [logManager, config](const json::Json& definition, const BuildCtxPtr& buildCtx)
    {
        return fileOutputBuilder(definition, buildCtx, logManager, config);
    };
}

base::FormulaPtr fileOutputBuilder(const json::Json& definition,
                                   const BuildCtxPtr& buildCtx,
                                   std::shared_ptr<streamlog::ILogManager> logManager,
                                   const streamlog::RotationConfig& config)
{
    if (!definition.isString())
    {
        throw std::runtime_error(
            fmt::format("Stage '{}' expects a string but got '{}'", STAGE, definition.typeName()));
    }
    const auto file = definition.getString();
    if (!file || file->empty())
    {
        throw std::runtime_error(fmt::format("Stage '{}' expects a non-empty string", STAGE));
    }
    const auto& context = buildCtx->context();
    if (context.originSpace.empty() && !context.validation)
    {
        throw std::runtime_error(
            fmt::format("Stage '{}' requires originSpace in build context but it is empty", STAGE));
    }
    // Content validated outside a policy has no space yet: the file name is
    // checked under the shortest one.
    const auto channel = fmt::format("{}-{}", context.originSpace.empty() ? "x" : context.originSpace, *file);
    auto traceName = fmt::format("write.output({}/{})", STAGE, channel);

    if (buildCtx->isTraceable() || context.validation)
    {
        // The same name rules the log manager applies when it opens a channel.
        streamlog::validateChannelName(channel);
        return TransformTerm::create(traceName,
                                     [success = notWrittenTrace(traceName)](Event event)
                                     { return base::result::makeSuccess(std::move(event), success); });
    }

    auto writer = logManager->ensureAndGetWriter(channel, config, "json");
    return TransformTerm::create(std::move(traceName),
                                 [writer = std::move(writer)](Event event)
                                 {
                                     // Made in the worker's own buffer of the channel, which it hands
                                     // over when its run ends: the line is not copied.
                                     const bool written = writer->appendWritten(
                                         [&event](std::string& buffer) { EventText::appendTo(*event, buffer); });
                                     return base::result::Result<Event>(std::move(event), written);
                                 });
}
} // namespace builder::builders
