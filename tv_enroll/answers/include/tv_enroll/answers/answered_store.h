// The answers of one kind that their requester may ask for again, for the
// enrollment and the rotation retries: the last answer of each key, bounded, in
// memory and in an answer log, on disk before the answer goes out so that a
// restart keeps it for its window. A Record is one answer, with its texts and
// its `until`; it wipes its secrets when it goes.
#pragma once
#include <algorithm>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>

#include <tv_enroll/answers/answer_log.h>
#include <tv_enroll/answers/answers_state.h>

// A member of an answer's line after its key: one of the record's texts, or,
// without one, its `until`.
template <typename Record>
struct AnsweredMember
{
    const char* name;
    std::string Record::*text = nullptr;
};

template <typename Record>
class AnsweredStore
{
public:
    static constexpr size_t kMaxAnswered = 65536;

    // The file at path, whose lines hold their key under keyMember, then the
    // members, in their order; at most capacity answers at once.
    AnsweredStore(const char* path, const char* keyMember, std::span<const AnsweredMember<Record>> members,
                  size_t capacity = kMaxAnswered)
        : m_log(path)
        , m_keyMember(keyMember)
        , m_members(members)
        , m_capacity(capacity)
    {
    }

    // The key's answer for the retry window, filled in place so that no copy of
    // its secrets is left behind, and on disk when the call returns true; false,
    // the answer not kept, when the file could not take it.
    template <typename Fill>
    bool keep(const std::string& key, Fill fill)
    {
        const time_t now = time(nullptr);
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_answered.find(key) == m_answered.end())
        {
            makeRoomLocked(now);
        }
        Record& answered = m_answered[key];
        fill(answered);
        answered.until = now + enrolld_retry_window();
        std::string line = lineOf(key, answered);
        const bool appended = m_log.append(line);
        answer_log_wipe(line);
        if (!appended)
        {
            m_answered.erase(key);
        }
        else if (m_log.due(m_answered.size()))
        {
            rewriteLocked(now);
        }
        lock.unlock();
        return appended && m_log.sync();
    }

    // A copy of the key's answer while it is inside its window and `matches` it;
    // one past its window is forgotten.
    template <typename Match>
    std::optional<Record> find(const std::string& key, time_t now, Match matches)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_answered.find(key);
        if (found == m_answered.end())
        {
            return std::nullopt;
        }
        if (found->second.until < now)
        {
            m_answered.erase(found);
            return std::nullopt;
        }
        if (!matches(found->second))
        {
            return std::nullopt;
        }
        return found->second;
    }

    // Forgets the key's answer when `stale` holds for it.
    template <typename Stale>
    void forget(const std::string& key, Stale stale)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_answered.find(key);
        if (found != m_answered.end() && stale(found->second))
        {
            m_answered.erase(found);
        }
    }

    // Start-up: the answers of the file still inside their window, the file
    // rewritten with them alone.
    void load()
    {
        const time_t now = time(nullptr);
        std::lock_guard<std::mutex> lock(m_lock);
        m_answered.clear();
        for (std::string& line : m_log.read())
        {
            cJSON* record = cJSON_Parse(line.c_str());
            answer_log_wipe(line);
            const cJSON* until = cJSON_GetObjectItem(record, untilMember());
            const std::string key = answer_log_text(record, m_keyMember);
            // The last answer of a key wins; a torn or foreign line is no answer.
            if (cJSON_IsNumber(until) && until->valuedouble >= static_cast<double>(now) && !key.empty())
            {
                Record& answered = m_answered[key];
                for (const AnsweredMember<Record>& member : m_members)
                {
                    if (member.text)
                    {
                        answered.*member.text = answer_log_text(record, member.name);
                    }
                }
                answered.until = static_cast<time_t>(until->valuedouble);
            }
            answer_log_free(record);
        }
        rewriteLocked(now);
    }

    // Forgets every answer, for tests that start again.
    void TEST_clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answered.clear();
    }

private:
    // Room for a new key: the answers past their window go first, then the one
    // whose window ends first, which its requester is the least likely to ask for.
    void makeRoomLocked(time_t now)
    {
        for (auto it = m_answered.begin(); it != m_answered.end() && m_answered.size() >= m_capacity;)
        {
            it = it->second.until < now ? m_answered.erase(it) : std::next(it);
        }
        if (m_answered.size() >= m_capacity)
        {
            m_answered.erase(std::min_element(m_answered.begin(), m_answered.end(), [](const auto& a, const auto& b) {
                return a.second.until < b.second.until;
            }));
        }
    }

    const char* untilMember() const
    {
        for (const AnsweredMember<Record>& member : m_members)
        {
            if (!member.text)
            {
                return member.name;
            }
        }
        return "";
    }

    std::string lineOf(const std::string& key, const Record& answered) const
    {
        cJSON* record = cJSON_CreateObject();
        cJSON_AddStringToObject(record, m_keyMember, key.c_str());
        for (const AnsweredMember<Record>& member : m_members)
        {
            if (member.text)
            {
                cJSON_AddStringToObject(record, member.name, (answered.*member.text).c_str());
            }
            else
            {
                cJSON_AddNumberToObject(record, member.name, static_cast<double>(answered.until));
            }
        }
        return answer_log_line(record);
    }

    // The file rewritten with the answers still inside their window.
    void rewriteLocked(time_t now)
    {
        std::vector<std::string> lines;
        for (auto it = m_answered.begin(); it != m_answered.end();)
        {
            if (it->second.until < now)
            {
                it = m_answered.erase(it);
                continue;
            }
            lines.push_back(lineOf(it->first, it->second));
            ++it;
        }
        m_log.rewrite(lines);
        for (std::string& line : lines)
        {
            answer_log_wipe(line);
        }
    }

    std::mutex m_lock;
    std::unordered_map<std::string, Record> m_answered;
    AnswerLog m_log;
    const char* m_keyMember;
    std::span<const AnsweredMember<Record>> m_members;
    size_t m_capacity;
};
