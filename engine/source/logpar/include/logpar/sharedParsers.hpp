// The table that compiles each distinct pattern once while anything holds it,
// so the router workers' policies share their parsers.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <logpar/logpar.hpp>

namespace hlp::logpar
{
// Compiles each distinct expression once for as long as anything holds what
// it gave: every router worker builds its own policy from the same content,
// and compiling is most of a parse stage's build. A parser keeps no state,
// so all its holders may run it at once. Safe for several building threads.
class SharedParsers
{
public:
    explicit SharedParsers(std::shared_ptr<const Logpar> logpar);

    // Throws as Logpar::compile does; a failure is not kept.
    std::shared_ptr<const Compiled> get(std::string_view expression);

private:
    void dropReleased();

    std::shared_ptr<const Logpar> m_logpar;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::weak_ptr<const Compiled>> m_compiled;
    // Released entries are dropped when the table reaches this size.
    std::size_t m_sweepAt;
};
} // namespace hlp::logpar
