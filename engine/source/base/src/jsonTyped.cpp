// The document's typed tests, reads and writes by path: kinds, numbers, strings, sizes.
#include <base/json.hpp>
#include <base/pathWriter.hpp>

#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace json
{
namespace
{
using Value = rapidjson::Value;

// These are fmt patterns whose {} takes the path. The functions below hand them to lookup or
// target where an error is to name a particular call; the other functions leave that argument at
// its default.
constexpr const char* GET_PATH = "[Json::get(basePointerPath)] Invalid json path: '{}'";
constexpr const char* SET_INT_PATH = "[Json::setInt(basePointerPath)] Invalid json path: '{}'";
constexpr const char* SET_UINT64_PATH = "[Json::setUint64(basePointerPath)] Invalid json path: '{}'";
constexpr const char* SET_FLOAT_PATH = "[Json::setDouble(basePointerPath)] Invalid json path: '{}'";
constexpr double FLOAT_LIMIT = 3.4028234e38;

// Only values held as doubles pass: 2.5 does, but the integer 2 doesn't, nor does infinity or NaN,
// since a comparison with NaN is false. Only the range is tested, not precision, so 0.1 passes
// although a float can't hold it exactly.
bool fitsFloat(const Value& value)
{
    return value.IsDouble() && value.GetDouble() >= -FLOAT_LIMIT && value.GetDouble() <= FLOAT_LIMIT;
}
} // namespace

// A JSON null stored at the path counts as existing; only a path that leads to no value gives
// false.
bool Json::exists(std::string_view basePointerPath) const
{
    return lookup(basePointerPath) != nullptr;
}

// A missing path isn't null: it gives false here, as it does in the other kind tests below, so
// none of them can tell absence from another kind.
bool Json::isNull(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsNull();
}

bool Json::isBool(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsBool();
}

bool Json::isNumber(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsNumber();
}

// The integer tests go by range as well as kind. For example, 3000000000 is too large for isInt
// but passes isInt64 and isUint64, while -1 passes isInt and isInt64 but not isUint64. A value
// held as a double, such as 5.0, passes none of them.
bool Json::isInt(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsInt();
}

bool Json::isInt64(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsInt64();
}

bool Json::isUint64(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsUint64();
}

// Tells how the number is held, not whether it could be read as a double: 5.0 passes and 5
// doesn't.
bool Json::isDouble(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsDouble();
}

bool Json::isFloat(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && fitsFloat(*value);
}

bool Json::isString(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsString();
}

bool Json::isArray(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsArray();
}

bool Json::isObject(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && value->IsObject();
}

// A missing path isn't empty. Besides containers and strings of length zero, null, false and a
// zero of any number kind count as empty; true falls to the default and never does.
bool Json::isEmpty(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr)
    {
        return false;
    }
    switch (value->GetType())
    {
        case rapidjson::kArrayType: return value->Empty();
        case rapidjson::kObjectType: return value->ObjectEmpty();
        case rapidjson::kStringType: return value->GetStringLength() == 0;
        // GetDouble converts integers too, so one comparison covers 0, 0.0 and -0.0.
        case rapidjson::kNumberType: return value->GetDouble() == 0.0;
        case rapidjson::kFalseType:
        case rapidjson::kNullType: return true;
        default: return false;
    }
}

// Counts elements for an array, members for an object and bytes, not characters, for a string.
// Unlike the tests above, it throws when nothing is at the path, and also for null, booleans and
// numbers.
size_t Json::size(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr)
    {
        throw std::runtime_error(fmt::format("Path '{}' not found", basePointerPath));
    }
    if (value->IsArray())
    {
        return value->Size();
    }
    if (value->IsObject())
    {
        return value->MemberCount();
    }
    if (value->IsString())
    {
        return value->GetStringLength();
    }
    throw std::runtime_error(fmt::format("Size of field '{}' is not measurable.", basePointerPath));
}

Json::Type Json::type(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr)
    {
        throw std::runtime_error(fmt::format("Path '{}' not found", basePointerPath));
    }
    return typeOf(*value);
}

// A missing path throws from type. Booleans are named here rather than by typeToString, so callers
// that compare the name must expect "bool".
std::string Json::typeName(std::string_view basePointerPath) const
{
    const Type kind = type(basePointerPath);
    return kind == Type::Boolean ? "bool" : typeToString(kind);
}

std::optional<std::string> Json::getString(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr || !value->IsString())
    {
        return std::nullopt;
    }
    // The length is passed along, so a string that holds zero bytes is copied whole instead of
    // ending at the first one.
    return std::string(value->GetString(), value->GetStringLength());
}

// Nothing is converted or narrowed: a missing path, a double such as 5.0 and an integer outside
// the 32-bit range all give nullopt.
std::optional<int> Json::getInt(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr || !value->IsInt())
    {
        return std::nullopt;
    }
    return value->GetInt();
}

template<>
std::optional<int64_t> Json::get<int64_t>(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath, GET_PATH);
    if (value == nullptr || !value->IsInt64())
    {
        return std::nullopt;
    }
    return value->GetInt64();
}

template<>
std::optional<uint64_t> Json::get<uint64_t>(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath, GET_PATH);
    if (value == nullptr || !value->IsUint64())
    {
        return std::nullopt;
    }
    return value->GetUint64();
}

// The range test comes before the cast because converting a double beyond the float range is
// undefined. Within the range the value is rounded to a float, and integers give nullopt.
template<>
std::optional<float> Json::get<float>(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath, GET_PATH);
    if (value == nullptr || !fitsFloat(*value))
    {
        return std::nullopt;
    }
    return static_cast<float>(value->GetDouble());
}

std::optional<int64_t> Json::getInt64(std::string_view basePointerPath) const
{
    // An integer with the int flag always carries the int64 flag too.
    return get<int64_t>(basePointerPath);
}

std::optional<double> Json::getDouble(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr || !value->IsDouble())
    {
        return std::nullopt;
    }
    return value->GetDouble();
}

// Unlike getDouble, this accepts integers as well: 5 gives 5.0. Integers beyond 2^53 in magnitude
// may be rounded by the conversion. An unsigned value above the int64 range matches no branch and
// gives nullopt.
std::optional<double> Json::getNumberAsDouble(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    if (value->IsInt())
    {
        return static_cast<double>(value->GetInt());
    }
    if (value->IsInt64())
    {
        return static_cast<double>(value->GetInt64());
    }
    if (value->IsDouble())
    {
        return value->GetDouble();
    }
    return std::nullopt;
}

std::optional<bool> Json::getBool(std::string_view basePointerPath) const
{
    const auto* value = lookup(basePointerPath);
    if (value == nullptr || !value->IsBool())
    {
        return std::nullopt;
    }
    return value->GetBool();
}

// Compares whole trees by the library's rules: the order of object members doesn't matter, that of
// array elements does, and 1 equals 1.0. A missing path equals nothing, not even a null document.
bool Json::equals(std::string_view basePointerPath, const Json& other) const
{
    const auto* value = lookup(basePointerPath);
    return value != nullptr && *value == static_cast<const Value&>(other.m_document);
}

bool Json::equalsString(std::string_view basePointerPath, std::string_view text) const
{
    const auto* value = lookup(basePointerPath);
    // The lengths are compared first, so memcmp never reads past either text. An empty view may
    // hold a null pointer, which memcmp mustn't be given even for zero bytes, hence the test
    // before it.
    return value != nullptr && value->IsString() && value->GetStringLength() == text.size()
           && (text.empty() || std::memcmp(value->GetString(), text.data(), text.size()) == 0);
}

// Both paths are parsed before either is sought, so a malformed second path is met even when the
// first leads nowhere. Two missing values aren't equal.
bool Json::equalsAtPaths(std::string_view firstPath, std::string_view secondPath) const
{
    const auto first = parsePath(firstPath, INVALID_POINTER);
    const auto second = parsePath(secondPath, INVALID_POINTER);
    const auto* a = find(first);
    const auto* b = find(second);
    return a != nullptr && b != nullptr && *a == *b;
}

void Json::setNull(std::string_view basePointerPath)
{
    target(basePointerPath).SetNull();
}

void Json::setBool(bool value, std::string_view basePointerPath)
{
    target(basePointerPath).SetBool(value);
}

void Json::setInt(int value, std::string_view basePointerPath)
{
    target(basePointerPath).SetInt(value);
}

// The library marks an integer with every integer kind its value fits, so 5 stored here can still
// be read by getInt.
void Json::setInt(int64_t value, std::string_view basePointerPath)
{
    target(basePointerPath, SET_INT_PATH).SetInt64(value);
}

void Json::setInt64(int64_t value, std::string_view basePointerPath)
{
    setInt(value, basePointerPath);
}

void Json::setUint64(uint64_t value, std::string_view basePointerPath)
{
    target(basePointerPath, SET_UINT64_PATH).SetUint64(value);
}

// Widening to double is exact, but it shows the float's own rounding: 0.1f is stored as about
// 0.100000001490116, not 0.1.
void Json::setDouble(float value, std::string_view basePointerPath)
{
    target(basePointerPath, SET_FLOAT_PATH).SetDouble(static_cast<double>(value));
}

void Json::setDouble(double value, std::string_view basePointerPath)
{
    target(basePointerPath).SetDouble(value);
}

// The float argument picks the float overload of setDouble, so its error pattern applies here too.
void Json::setFloat(float value, std::string_view basePointerPath)
{
    setDouble(value, basePointerPath);
}

namespace
{
// A pointer of member names only: no token can be an array index (so the
// walk refuses none) and none holds an escape.
bool isNamePath(std::string_view path)
{
    if (path.empty() || path[0] != '/')
    {
        return false;
    }
    for (const char c : path)
    {
        if (c == '~' || (c >= '0' && c <= '9'))
        {
            return false;
        }
    }
    return true;
}
} // namespace

void Json::setString(std::string_view value, std::string_view basePointerPath)
{
    // Walked as it is, without parsing a pointer: callers set such paths on
    // every event.
    if (isNamePath(basePointerPath))
    {
        PathWriter writer(*this, std::numeric_limits<size_t>::max());
        writer.setStringAtPointer(value, basePointerPath);
        return;
    }
    const auto pointer = parsePath(basePointerPath, INVALID_POINTER);
    // The text is copied into this document's pool before create touches the tree, so a view into
    // this same document is read while still intact. An empty view may hold a null pointer, so a
    // literal stands in for it.
    Value text(value.empty() ? "" : value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator());
    create(pointer) = text;
}

// Whatever was at the path is replaced by an empty array, even if it was an array already;
// setObject does the same with an empty object.
void Json::setArray(std::string_view basePointerPath)
{
    target(basePointerPath).SetArray();
}

void Json::setObject(std::string_view basePointerPath)
{
    target(basePointerPath).SetObject();
}

void Json::set(std::string_view basePointerPath, const Json& value)
{
    auto& slot = target(basePointerPath);
    // The deep copy takes its memory from this document's pool, so the result doesn't depend on
    // the other document's lifetime. The assignment below then moves the copy into the slot
    // without copying again.
    Value copy(value.m_document, allocator());
    slot = copy;
}

void Json::setFromPath(std::string_view targetPath, std::string_view sourcePath)
{
    const auto targetPointer = parsePath(targetPath, INVALID_POINTER);
    const auto sourcePointer = parsePath(sourcePath, INVALID_POINTER);
    // Looked up before create, which may itself bring the source into being. With no "/a" yet,
    // copying "/a" to "/a/b" creates "/a" on the way; this flag still makes the target null.
    const bool resolved = find(sourcePointer) != nullptr;
    auto& slot = create(targetPointer);
    // Creating the target may move the storage the source lives in.
    const auto* source = resolved ? find(sourcePointer) : nullptr;
    if (source == nullptr)
    {
        slot.SetNull();
        return;
    }
    // Copied apart before it is assigned, since the slot may lie inside the source: copying "/a"
    // to "/a/b" must finish reading "/a" before that part of it changes.
    Value copy(*source, allocator());
    slot = copy;
}
} // namespace json
