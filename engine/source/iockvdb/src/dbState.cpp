// Reads and writes one entry of the IOC manager's state document, naming a bad field.
#include <iockvdb/dbState.hpp>

#include <stdexcept>

namespace ioc::kvdb
{
namespace
{
// Checks presence, type and emptiness in that order, so each fault has its own message, such as
// "DBState::fromJson: Missing name field".
std::string readNonEmpty(const json::Json& json, std::string_view pointer, std::string_view field)
{
    const std::string prefix = "DBState::fromJson: ";
    if (!json.exists(pointer))
    {
        throw std::runtime_error(prefix + "Missing " + std::string(field) + " field");
    }
    auto value = json.getString(pointer);
    if (!value)
    {
        throw std::runtime_error(prefix + std::string(field) + " field is not a string");
    }
    if (value->empty())
    {
        throw std::runtime_error(prefix + std::string(field) + " field cannot be empty");
    }
    return std::move(*value);
}
} // namespace

// Throws at the first bad field, and the entry is then unusable as a whole; the manager catches
// this per entry when it loads.
DBState DBState::fromJson(const json::Json& json)
{
    DBState state;
    state.name = readNonEmpty(json, "/name", "name");
    state.instancePath = readNonEmpty(json, "/instance_path", "instance_path");
    const auto created = json.get<int64_t>("/created");
    if (!created)
    {
        throw std::runtime_error("DBState::fromJson: Missing created field");
    }
    state.created = *created;
    return state;
}

// The pointers must match those read in fromJson. An empty name or path would be written here
// without complaint but refused on reading.
json::Json DBState::toJson() const
{
    json::Json json;
    json.setString(name, "/name");
    json.setString(instancePath, "/instance_path");
    json.setInt64(created, "/created");
    return json;
}
} // namespace ioc::kvdb
