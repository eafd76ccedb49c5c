// The job registry tests' one-request HTTP client over a Unix socket.
#pragma once

#include <string>

#include <curl/curl.h>

namespace job_registry::test
{

// Sends one HTTP request with libcurl over a Unix socket and collects the reply. Each call builds
// and frees its own handle, so no connection or option carries over to the next.
struct Answer
{
    long status {0};
    std::string body;
};

// One request over a Unix socket; status 0 when no answer came.
inline Answer request(const std::string& socket, const std::string& method, const std::string& path, const std::string& body = {})
{
    Answer answer;
    CURL* handle = curl_easy_init();
    // The host name only completes the URL; the socket path decides where the connection goes.
    const std::string url = "http://localhost" + path;
    curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 5000L);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // An empty Expect removes the header libcurl may add to larger posts, which would make it wait
    // for an interim reply.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // Any other method is sent as a GET, without the body.
    if (method == "POST")
    {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so body must outlive the transfer.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(handle,
                     CURLOPT_WRITEFUNCTION,
                     +[](char* data, std::size_t size, std::size_t count, void* user)
                     {
                         static_cast<std::string*>(user)->append(data, size * count);
                         // Returning a different count would abort the transfer.
                         return size * count;
                     });
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    if (curl_easy_perform(handle) == CURLE_OK)
    {
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return answer;
}

} // namespace job_registry::test
