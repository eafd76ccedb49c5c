// cURLWrapper: options, headers and the body collected within its limit, set on a cached
// libcurl handler, and the transfer run.
#include "curlWrapper.hpp"

#include <stdexcept>

#include <utils/curlException.hpp>

#include "curlHandlerCache.hpp"
#include "curlOptions.hpp"

// Takes this thread's handler from the cache, loads it with default options and gathers the
// response into the caller's string, which must outlive the wrapper. Setters write straight to the
// easy handle, while headers wait in a list until execution. During the transfer libcurl calls
// back with the shared write state, which enforces the size limit and records when it was hit.
// Execution then turns handler failures into exceptions that carry the body or name the limit.
cURLWrapper::cURLWrapper(std::string& responseBody,
                         CurlHandlerTypeEnum handlerType,
                         const std::atomic<bool>& shouldRun,
                         uint64_t maxResponseSize)
    : m_writeState {0.0, responseBody, nullptr, maxResponseSize, false}
{
    m_handler = cURLHandlerCache::instance().getCurlHandler(handlerType, shouldRun);
    if (m_handler == nullptr || m_handler->easyHandle() == nullptr)
    {
        throw std::runtime_error("cURL initialization failed");
    }
    // The callback needs the handler to ask for the announced length, and it is known only now,
    // after the state was initialised.
    m_writeState.handler = m_handler.get();

    setOptionPtr(OPT_WRITEFUNCTION, reinterpret_cast<void*>(&cURLWrapper::writeData));
    setOptionPtr(OPT_WRITEDATA, &m_writeState);
    setOptionLong(OPT_FOLLOWLOCATION, 1L);
    setOptionLong(OPT_MAXREDIRS, 20L);
    setOptionString(OPT_ACCEPT_ENCODING, "gzip");
}

cURLWrapper::~cURLWrapper()
{
    // A request that failed before its transfer still leaves options pointing
    // into its own memory; the handle must not carry them into the next one.
    if (m_handler != nullptr && m_handler->easyHandle() != nullptr)
    {
        // Resetting comes before freeing the list, so the cached handle no longer points at the
        // headers when they go.
        curl_easy_reset(m_handler->easyHandle());
    }
    curl_slist_free_all(m_headers);
}

void cURLWrapper::setOptionPtr(OPTION_REQUEST_TYPE option, void* pointer)
{
    if (curl_easy_setopt(m_handler->easyHandle(), OPTION_REQUEST_TYPE_MAP.at(option), pointer) != CURLE_OK)
    {
        throw std::runtime_error("cURL set option failed");
    }
}

void cURLWrapper::setOptionString(OPTION_REQUEST_TYPE option, const std::string& text)
{
    // The temporary pointer is enough for ordinary string options because libcurl copies them. An
    // option missing from the table makes at() throw std::out_of_range.
    if (curl_easy_setopt(m_handler->easyHandle(), OPTION_REQUEST_TYPE_MAP.at(option), text.c_str()) != CURLE_OK)
    {
        throw std::runtime_error("cURLWrapper::setOption() failed");
    }
}

void cURLWrapper::setOptionStringView(OPTION_REQUEST_TYPE option, std::string_view view)
{
    const auto curlOption = OPTION_REQUEST_TYPE_MAP.at(option);
    CURLcode result;
    if (option == OPT_POSTFIELDS)
    {
        // The body goes by pointer and its length is set separately; an empty
        // view may hold no pointer at all.
        result = curl_easy_setopt(m_handler->easyHandle(), curlOption, view.empty() ? "" : view.data());
    }
    else
    {
        // libcurl reads other texts up to a terminator, which a view lacks.
        const std::string text(view);
        result = curl_easy_setopt(m_handler->easyHandle(), curlOption, text.c_str());
    }
    if (result != CURLE_OK)
    {
        throw std::runtime_error("cURLWrapper::setOption() failed");
    }
}

void cURLWrapper::setOptionLong(OPTION_REQUEST_TYPE option, long number)
{
    if (curl_easy_setopt(m_handler->easyHandle(), OPTION_REQUEST_TYPE_MAP.at(option), number) != CURLE_OK)
    {
        throw std::runtime_error("cURLWrapper::setOption() failed");
    }
}

void cURLWrapper::appendHeader(const std::string& line)
{
    // The result goes to a local first: on failure the existing list is still held by the member
    // and gets freed by the destructor.
    auto* list = curl_slist_append(m_headers, line.c_str());
    if (list == nullptr)
    {
        throw std::bad_alloc();
    }
    m_headers = list;
}

size_t cURLWrapper::writeData(char* data, size_t size, size_t count, void* userData)
{
    auto& state = *static_cast<WriteState*>(userData);
    const size_t n = size * count;

    // A limit of 0 means none. Subtracting avoids overflow in a sum: with limit 10 and 8 bytes
    // held, 2 remain, so a chunk of 3 is refused whole. Returning 0 makes libcurl abort the
    // transfer.
    if (state.sizeLimit != 0 && state.sizeLimit - state.body.size() < n)
    {
        state.sizeExceeded = true;
        return 0;
    }

    try
    {
        // Zero means the length has not been asked for yet. An unknown length is stored as -1, so
        // it is not queried again for every chunk.
        if (state.contentLength == 0.0)
        {
            curl_off_t announced = -1;
            curl_easy_getinfo(state.handler->easyHandle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            state.contentLength = static_cast<double>(announced);
            if (announced > 0)
            {
                auto room = static_cast<uint64_t>(announced);
                // The announced length comes from the server, so the reservation is capped: 5000
                // announced under a limit of 1000 reserves 1000.
                if (state.sizeLimit != 0 && state.sizeLimit < room)
                {
                    room = state.sizeLimit;
                }
                state.body.reserve(room);
            }
        }
        state.body.append(data, n);
        return n;
    }
    catch (...)
    {
        // No exception may cross libcurl's C frames, so a failed allocation is reported as a short
        // write.
        return 0;
    }
}

void cURLWrapper::execute()
{
    if (curl_easy_setopt(m_handler->easyHandle(), CURLOPT_HTTPHEADER, m_headers) != CURLE_OK)
    {
        throw std::runtime_error("cURLWrapper::execute() failed: Couldn't set HTTP headers");
    }

    try
    {
        m_handler->execute();
    }
    catch (const Curl::CurlException& e)
    {
        // libcurl reports a refused chunk as a general write error, so the flag is what identifies
        // the limit. The partial body is not attached.
        if (m_writeState.sizeExceeded)
        {
            throw Curl::CurlException("Response body exceeds the maximum size of "
                                          + std::to_string(m_writeState.sizeLimit) + " bytes",
                                      e.responseCode(),
                                      {});
        }
        // Handlers throw with an empty body; this adds what was collected, such as the page sent
        // with a 404.
        throw Curl::CurlException(e.what(), e.responseCode(), m_writeState.body);
    }
}
