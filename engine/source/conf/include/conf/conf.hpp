// The engine's option registry: typed options read from the environment, the internal-options
// file or their defaults, checked once at load; every engine module reads its tuning here.
#pragma once
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <conf/fileLoader.hpp>
#include <conf/types.hpp>
#include <conf/unitConf.hpp>

namespace conf
{
// What the option table depends on besides the loader.
struct RuntimeContext
{
    bool standalone {false};
    std::filesystem::path home;
};

// The process's mode and engine home (base::process).
RuntimeContext currentRuntimeContext();

template<typename T>
concept RangedOption = std::same_as<T, int> || std::same_as<T, uint64_t>;

// The engine's tuning options. A value comes from the option's environment
// variable when set, else the internal-options file, else the default.
class Conf
{
public:
    // Registers the engine's whole option table; a null loader throws std::invalid_argument.
    explicit Conf(std::shared_ptr<IFileLoader> fileLoader);
    Conf(std::shared_ptr<IFileLoader> fileLoader, const RuntimeContext& context);

    // T is int, int64_t, uint64_t, bool, std::string or OptionList.
    template<typename T>
    void addUnit(std::string_view key, std::string_view envName, const T& defaultValue);

    template<RangedOption T>
    void addUnit(std::string_view key, std::string_view envName, const T& defaultValue, const Range& range);

    // Once only: reads the file (not in standalone mode) and checks every
    // option's sources; the first wrong value throws std::runtime_error.
    void load();

    // The file's options that are no option of the table, sorted, each with
    // the most alike option's key (empty when none is alike).
    std::vector<std::pair<std::string, std::string>> unknownOptions() const;

    // Why the file's reading refused it or left lines out (IFileLoader::problems).
    std::vector<std::string> fileProblems() const;

    template<typename T>
    std::pair<T, ValueSource> resolve(std::string_view key) const;

    template<typename T>
    T get(std::string_view key) const
    {
        return resolve<T>(key).first;
    }

private:
    using Check = std::function<void(const Conf&)>;

    // The engine's whole option table in table order (optionTable.cpp); home-relative
    // defaults are fixed from context.home here.
    void registerEngineOptions(const RuntimeContext& context);

    // expected says what the option takes: its range, for a ranged one.
    template<typename T>
    void validateType(const std::string& key, const std::string& expected) const;
    template<RangedOption T>
    void validateRange(const std::string& key, const Range& range) const;

    FileValues m_fileValues;
    bool m_loaded {false};
    std::unordered_map<std::string, std::shared_ptr<internal::BaseUnitConf>> m_units;
    std::shared_ptr<IFileLoader> m_fileLoader;
    std::vector<Check> m_rangeChecks;
    std::vector<Check> m_typeChecks;
    bool m_standalone {false};
};

extern template void Conf::addUnit<int>(std::string_view, std::string_view, const int&);
extern template void Conf::addUnit<int64_t>(std::string_view, std::string_view, const int64_t&);
extern template void Conf::addUnit<uint64_t>(std::string_view, std::string_view, const uint64_t&);
extern template void Conf::addUnit<bool>(std::string_view, std::string_view, const bool&);
extern template void Conf::addUnit<std::string>(std::string_view, std::string_view, const std::string&);
extern template void Conf::addUnit<OptionList>(std::string_view, std::string_view, const OptionList&);
extern template std::pair<int, ValueSource> Conf::resolve<int>(std::string_view) const;
extern template std::pair<int64_t, ValueSource> Conf::resolve<int64_t>(std::string_view) const;
extern template std::pair<uint64_t, ValueSource> Conf::resolve<uint64_t>(std::string_view) const;
extern template std::pair<bool, ValueSource> Conf::resolve<bool>(std::string_view) const;
extern template std::pair<std::string, ValueSource> Conf::resolve<std::string>(std::string_view) const;
extern template std::pair<OptionList, ValueSource> Conf::resolve<OptionList>(std::string_view) const;
extern template void Conf::addUnit<int>(std::string_view, std::string_view, const int&, const Range&);
extern template void Conf::addUnit<uint64_t>(std::string_view, std::string_view, const uint64_t&, const Range&);
} // namespace conf
