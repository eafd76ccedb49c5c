// Declares the outputs stage builder and its test-build trace, for the stage registration.
#pragma once
#include <string>
#include <string_view>

#include "builders/types.hpp"

namespace builder::builders
{
// "outputs": [{output: settings}, ...]; every listed output receives every event.
base::FormulaPtr outputsStageBuilder(const json::Json& definition, const BuildCtxPtr& buildCtx);

// The trace of an output in a test build, which delivers nothing.
std::string notWrittenTrace(std::string_view traceName);
} // namespace builder::builders
