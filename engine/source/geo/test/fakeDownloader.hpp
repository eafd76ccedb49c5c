// A downloader for the geo tests that answers from tables and counts downloads;
// extraction is the real one.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <string>

#include <geo/downloader.hpp>
#include <geo/idownloader.hpp>

namespace geo::test
{
// Answers from tables; extraction is the real one.
class FakeDownloader : public IDownloader
{
public:
    std::variant<std::string, base::Error> downloadHTTPS(const std::string& url) const override
    {
        ++downloads;
        if (beforeDownload)
        {
            beforeDownload();
        }
        auto& queue = answers[url];
        if (queue.empty())
        {
            return base::Error {"no answer for " + url};
        }
        auto answer = queue.front();
        if (queue.size() > 1)
        {
            queue.pop_front();
        }
        return answer;
    }

    std::variant<json::Json, base::Error> downloadManifest(const std::string&) const override { return manifest; }

    std::optional<base::Error> extractGz(const std::string& content, const std::string& destination) const override
    {
        return m_real.extractGz(content, destination);
    }

    // Answers of one URL in turn; the last one repeats.
    mutable std::map<std::string, std::deque<std::variant<std::string, base::Error>>> answers;
    std::variant<json::Json, base::Error> manifest {base::Error {"no manifest"}};
    std::function<void()> beforeDownload;
    mutable int downloads {0};

private:
    Downloader m_real {0};
};
} // namespace geo::test
