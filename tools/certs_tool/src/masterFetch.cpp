// The fetch from the master: its URL, the generation it announces, the install.
#include <line_format/lineFormat.hpp>

#include "certs_tool/masterFetch.hpp"
#include "certs_tool/publication.hpp"

namespace manager_certs
{
namespace
{
// Brings a node's bundle in line with the one its master serves. The address parts are validated
// and joined into a URL, the transport fetches it using the local bundle as trust, and the
// announced generation is parsed strictly. The fetched bundle is then compared with the local one
// and is refused, found identical, repaired under the same number, or installed through
// publishGeneration with the master's generation. The write context is opened before any network
// traffic, and failures on the way return before anything is written.
constexpr const char* kHeader = "Kelto-CA-Generation";

std::optional<std::string> hostPart(const std::string& host, std::string& reason)
{
    if (host.empty())
    {
        reason = "no master address configured (/cluster/nodes is empty); pass --master <host>";
        return std::nullopt;
    }
    // The byte is unsigned so that values from 0x80 up compare as large numbers; as a signed char
    // they could be negative and fall under the 0x20 test. The listed delimiters would end the
    // host early or, like '@', turn what precedes them into user information.
    for (unsigned char byte : host)
    {
        if (byte <= 0x20 || byte == 0x7F || byte == '\\' || byte == '#' || byte == '/' || byte == '?' || byte == '@')
        {
            reason = "the master address is not a host name or address: '" + host + "'";
            return std::nullopt;
        }
    }
    const std::string unbalanced = "the master address has unbalanced brackets: '" + host + "'";
    if (host.front() == '[')
    {
        // Exactly one pair is accepted, with something between: "[::1]" passes, while "[]",
        // "[[::1]" and "[a]b]" do not.
        if (host.size() <= 2 || host.back() != ']' || host.find('[', 1) != std::string::npos ||
            host.find(']') != host.size() - 1)
        {
            reason = unbalanced;
            return std::nullopt;
        }
        return host;
    }
    if (host.back() == ']')
    {
        reason = unbalanced;
        return std::nullopt;
    }
    // A colon marks an IPv6 literal, which a URL needs in brackets: "::1" becomes "[::1]". The
    // port therefore cannot be part of the host and comes from source.port.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::optional<unsigned> portNumber(const std::string& port)
{
    // Five digits keep the value at 99999 or below, so the sum cannot overflow before the range
    // test. "65535" passes, "65536" fails there, and "00443" yields 443.
    if (port.empty() || port.size() > 5)
    {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : port)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535)
    {
        return std::nullopt;
    }
    return value;
}

std::string prefixPart(const std::string& prefix)
{
    // Empty and all-slash prefixes both mean no prefix. It also guarantees a character other than
    // '/' further down, which is what stops the trimming loop before the string runs empty.
    if (prefix.find_first_not_of('/') == std::string::npos)
    {
        return {};
    }
    // Normalises to one leading slash and no trailing one, so "api/" becomes "/api" and "/cacerts"
    // can be appended directly.
    std::string result = prefix.front() == '/' ? prefix : "/" + prefix;
    while (result.back() == '/')
    {
        result.pop_back();
    }
    return result;
}
} // namespace

std::string quotedForMessage(std::string_view text)
{
    return base::logging::boundedPlain(text, 64);
}

std::optional<std::string> masterCacertsUrl(const MasterSource& source, std::string& reason)
{
    std::optional<std::string> host = hostPart(source.host, reason);
    if (!host)
    {
        return std::nullopt;
    }
    std::optional<unsigned> port = portNumber(source.port);
    if (!port)
    {
        reason = "the master's HTTPS port is not a number in 1-65535: '" + source.port + "'";
        return std::nullopt;
    }
    return "https://" + *host + ":" + std::to_string(*port) + prefixPart(source.globalPrefix) + "/cacerts";
}

std::optional<int64_t> parseGeneration(std::string_view text)
{
    // INT64_MAX has 19 digits, so no longer text can be a plain valid value. The sign counts
    // towards the 19 bytes.
    if (text.empty() || text.size() > 19)
    {
        return std::nullopt;
    }
    bool negative = text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    // A lone "-" carries no number and would otherwise be read as 0.
    if (digits.empty())
    {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : digits)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // At most 19 bytes, so the value fits 64 unsigned bits.
    if (!negative && value > static_cast<uint64_t>(INT64_MAX))
    {
        return std::nullopt;
    }
    // A negative text has at most 18 digits after its sign, so the cast and the negation both stay
    // within int64_t.
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

int runFromMaster(WriteRequest request, const MasterSource& source, std::ostream& out, std::ostream& err)
{
    // This and bundlePath are copied out first, because request is moved into openWriteContext
    // while later messages still need them.
    const std::string command = request.command.empty() ? std::string("--from-master") : request.command;
    auto refuse = [&](const std::string& message, int code)
    {
        err << "kelto-manager-certs: " << command << ": " << message << '\n';
        return code;
    };
    const std::string bundlePath = request.bundlePath.string();
    WriteContextResult opened = openWriteContext(std::move(request));
    if (!opened.context)
    {
        err << "kelto-manager-certs: " << opened.message << '\n';
        return opened.code;
    }
    WriteContext& context = *opened.context;
    // These bytes become the trust for the TLS connection, so the fetch cannot begin without them.
    if (context.bundleBytes.empty())
    {
        return refuse("the local trust bundle is empty: " + bundlePath +
                          "; there is nothing to verify the master's certificate with (provision it, or copy the "
                          "master's bundle over it and run 'kelto-manager-certs check')",
                      2);
    }
    std::string reason;
    std::optional<std::string> url = masterCacertsUrl(source, reason);
    if (!url)
    {
        return refuse(reason, 2);
    }
    MasterFetch fetch {*url, context.bundleBytes, kHeader, 10, 1048576};
    MasterTransport transport = source.transport ? source.transport : curlMasterTransport({});
    MasterFetchResult answer = transport(fetch);
    if (answer.kind == MasterFetchResult::NotPrepared)
    {
        return refuse("cannot prepare the request to " + *url + ": " + answer.message, 2);
    }
    if (answer.kind == MasterFetchResult::NotFetched)
    {
        return refuse("cannot fetch " + *url + ": " + answer.message +
                          "; check that the master's HTTPS listener is up and reachable (override the address with "
                          "--master and the port with --port), or copy its bundle across with scp over this node's "
                          "bundle (keeping its owner and mode) and run 'kelto-manager-certs check'",
                      2);
    }
    // fetchWithCurl already turns other statuses into NotFetched; this covers a transport supplied
    // through source.transport.
    if (answer.status != 200)
    {
        return refuse("the master at " + *url + " answered HTTP " + std::to_string(answer.status) + ", not 200", 2);
    }
    if (!answer.announcedGeneration)
    {
        return refuse("the master at " + *url + " announces no " + kHeader + " header; is it running an older version?",
                      2);
    }
    std::optional<int64_t> announced = parseGeneration(*answer.announcedGeneration);
    if (!announced)
    {
        return refuse(std::string("the master's ") + kHeader + " header is not a generation: '" +
                          quotedForMessage(*answer.announcedGeneration) + "'",
                      2);
    }
    // Must precede the comparison with the local generation: if both were 0, the equal branch
    // could report the node as up to date with an unvouched bundle.
    if (*announced == 0)
    {
        return refuse("the master's bundle is not vouched for (generation 0); run 'kelto-manager-certs stamp' there "
                      "first",
                      1);
    }
    ca_bundle::ParsedBundle served = ca_bundle::parseBundle(answer.body);
    const int64_t local = context.currentGeneration;
    const std::string malformed = "the bundle served by " + *url + " is malformed; refusing to write";
    bool repair = false;
    // Going backwards is refused before the body's form is considered. With local 105 and
    // announced 100, the answer is exit code 1 whether or not the body parses.
    if (*announced < local)
    {
        return refuse("the master publishes generation " + std::to_string(*announced) + ", behind this node's " +
                          std::to_string(local) + "; refusing to move this worker's agents backwards",
                      1);
    }
    if (*announced == local)
    {
        if (!served.wellFormed)
        {
            return refuse(malformed, 2);
        }
        std::string localDigest = ca_bundle::contentSha256(context.certificates);
        // An empty digest means hashing failed, and two empty digests would compare equal, so the
        // local one has to be non-empty before a match counts.
        if (!localDigest.empty() && localDigest == ca_bundle::contentSha256(served.certificates))
        {
            out << "already at generation " << local << "; nothing to do\n";
            return 0;
        }
        // Same number but different certificates: the local content is replaced while the
        // generation stays as it is.
        repair = true;
    }
    if (!served.wellFormed)
    {
        return refuse(malformed, 2);
    }
    // A served bundle may lack a publication block, but one that is present must agree with the
    // header, since the header's number is what gets written.
    if (served.publication && served.publication->generation != *announced)
    {
        return refuse("the bundle served by " + *url + " carries publication " +
                          std::to_string(served.publication->generation) + " while its header announces " +
                          std::to_string(*announced) + "; refusing to write",
                      1);
    }
    const std::size_t count = served.certificates.size();
    // Passing the generation bypasses the local clock, so the node ends up with the master's
    // number. The size limits and the chain check against this node's served leaf still apply.
    PublishResult published = publishGeneration(context, served.certificates, {}, *announced);
    if (published.code != 0)
    {
        err << "kelto-manager-certs: " << published.message << '\n';
        return published.code;
    }
    if (published.directoryNotFlushed)
    {
        err << "kelto-manager-certs: " << published.message << '\n';
    }
    if (repair)
    {
        out << "the local bundle announced generation " << local
            << " without carrying its certificates; repaired under that same generation\n";
    }
    out << "installed " << count << " certificate(s) from " << *url << "; published generation "
        << published.generation << '\n';
    return 0;
}
} // namespace manager_certs
