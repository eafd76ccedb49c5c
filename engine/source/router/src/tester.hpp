// The table of test sessions, each with its own running policy.
#pragma once
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include <bk/icontroller.hpp>

#include "environmentBuilder.hpp"
#include "itester.hpp"

namespace router
{
// Declares the session table, a map from name to Session under one shared mutex, with the builder
// that supplies the controllers. Session ties a controller's life to its place in the map, so
// erasing an entry stops what it ran.
class Tester final : public ITester
{
public:
    explicit Tester(std::shared_ptr<EnvironmentBuilder> environmentBuilder);
    ~Tester() override;

    std::optional<base::Error> addEntry(const test::EntryPost& entry, bool ignoreFail) override;
    std::optional<base::Error> removeEntry(const std::string& name) override;
    std::optional<base::Error> rebuildEntry(const std::string& name) override;
    std::optional<base::Error> renameEntry(const std::string& from, const std::string& to) override;
    std::optional<base::Error> enableEntry(const std::string& name) override;
    std::list<test::Entry> getEntries() const override;
    std::variant<test::Entry, base::Error> getEntry(const std::string& name) const override;
    std::variant<test::Output, base::Error> ingestTest(std::shared_ptr<json::Json>&& event,
                                                       const test::Options& options) override;
    std::variant<std::unordered_set<std::string>, base::Error> getAssets(const std::string& name) const override;
    bool updateLastUsed(const std::string& name, std::uint64_t lastUsed) override;

private:
    // Stops its controller when it goes.
    struct Session
    {
        test::Entry entry;
        // Null when the build failed and the failure was ignored; such a session cannot be
        // enabled.
        std::shared_ptr<bk::IController> controller;

        Session(test::Entry entry, std::shared_ptr<bk::IController> controller);
        ~Session();
        // The declared destructor suppresses the implicit moves; moving leaves the source pointer
        // null, so its destructor stops nothing.
        Session(Session&&) = default;
        Session& operator=(Session&&) = default;
    };

    std::shared_ptr<EnvironmentBuilder> m_environmentBuilder;
    std::unordered_map<std::string, Session> m_sessions;
    // Mutable so that the const readers can take it shared.
    mutable std::shared_mutex m_mutex;
};
} // namespace router
