// PointInTime, a snapshot opened on the indexer for paged searches.
#pragma once
#include <string>

// A point in time opened on the indexer: every search through it reads the
// same snapshot until it is deleted or its keep-alive runs out.
class PointInTime
{
public:
    PointInTime(std::string id, std::string keepAlive)
        : m_id(std::move(id))
        , m_keepAlive(std::move(keepAlive))
    {
    }

    const std::string& getPitId() const noexcept { return m_id; }
    const std::string& getKeepAlive() const noexcept { return m_keepAlive; }

private:
    std::string m_id;
    std::string m_keepAlive;
};
