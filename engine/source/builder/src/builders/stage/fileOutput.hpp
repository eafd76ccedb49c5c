// Declares the file output builders for the stage registry.
#pragma once
#include <memory>

#include <streamlog/iLogManager.hpp>
#include <streamlog/rotationConfig.hpp>

#include "builders/types.hpp"

namespace builder::builders
{
// "file": the channel "<origin space>-<file>" of the log manager, opened at build time.
StageBuilder getFileOutputBuilder(const std::shared_ptr<streamlog::ILogManager>& logManager,
                                  const streamlog::RotationConfig& config);

// Writes each event as compact JSON to the channel. A trace build checks the
// channel name but opens no channel: test events never reach production files.
base::FormulaPtr fileOutputBuilder(const json::Json& definition,
                                   const BuildCtxPtr& buildCtx,
                                   std::shared_ptr<streamlog::ILogManager> logManager,
                                   const streamlog::RotationConfig& config);
} // namespace builder::builders
