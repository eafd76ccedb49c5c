// Declares the start record the engine writes at each start, which tells the first one.
#pragma once
#include <memory>
#include <string_view>

#include <store/istore.hpp>

namespace store::utils
{
// Records this start in "engine/status/0" ("first_start", "last_start").
// True only when the document did not exist and was written: the first start
// of the installation. Failures are logged and give false.
bool updateStartStatus(std::shared_ptr<IStore> store, std::string_view now);
} // namespace store::utils
