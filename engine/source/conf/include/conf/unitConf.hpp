// One registered option (its variable and typed default) and the conversions of its value text,
// used inside the option registry.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include <conf/types.hpp>

namespace conf::internal
{
enum class UnitConfType : uint8_t
{
    INTEGER = 0,
    STRING = 1,
    STRING_LIST = 2,
    BOOL = 3
};

template<typename T>
class UConf;

// One option: its environment variable and typed default. The option key is
// the registry's map key, not part of the unit.
class BaseUnitConf : public std::enable_shared_from_this<BaseUnitConf>
{
public:
    virtual ~BaseUnitConf() = default;

    const std::string& getEnvName() const { return m_envName; }
    UnitConfType getType() const { return m_type; }

    // Throws std::logic_error when the unit holds another value type.
    template<typename T>
    std::shared_ptr<const UConf<T>> as() const
    {
        auto typed = std::dynamic_pointer_cast<const UConf<T>>(shared_from_this());
        if (!typed)
        {
            throwBadCast(typeid(UConf<T>).name());
        }
        return typed;
    }

protected:
    BaseUnitConf(std::string_view envName, UnitConfType type);

private:
    [[noreturn]] static void throwBadCast(const char* typeName);

    std::string m_envName;
    UnitConfType m_type;
};

// Instantiated for int, int64_t, uint64_t, bool, std::string and OptionList.
template<typename T>
class UConf final : public BaseUnitConf
{
public:
    UConf(std::string_view envName, T defaultValue);

    T getDefaultValue() const { return m_default; }

    // Empty when the variable is unset (set to the empty text counts as set);
    // std::runtime_error when its value does not convert. Read anew each call.
    std::optional<T> getEnvValue() const;

private:
    T m_default;
};

// Converts a value of the internal-options file; std::runtime_error when it does not.
template<typename T>
T parseFileValue(std::string_view key, std::string_view text);

// What a value of type T must look like, for validator messages.
template<typename T>
std::string expectedText();

extern template class UConf<int>;
extern template class UConf<int64_t>;
extern template class UConf<uint64_t>;
extern template class UConf<bool>;
extern template class UConf<std::string>;
extern template class UConf<OptionList>;
} // namespace conf::internal
