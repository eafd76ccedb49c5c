// The update-by-query bodies: the agent term, cluster scope and the scripts' parts in order.
#include <holdings_sync/queryBuilder.hpp>

#include <ctime>

namespace invsync::sync::querybuilder
{

namespace
{
using nlohmann::json;

// The script pieces; blanks and their order are part of the scripts' text.
constexpr const char* kMetadataCompare =
    "boolean needsUpdate = false; "
    "if (ctx._source.kelto.agent.id != params.id) { needsUpdate = true; } "
    "if (ctx._source.kelto.agent.name != params.name) { needsUpdate = true; } "
    "if (ctx._source.kelto.agent.version != params.version) { needsUpdate = true; } "
    "if (ctx._source.kelto.agent?.host?.architecture != params.architecture) { needsUpdate = true; } "
    "if (ctx._source.kelto.agent?.host?.hostname != params.hostname) { needsUpdate = true; } "
    "if (ctx._source.kelto.agent?.host?.os?.name != params.osname) { needsUpdate = true; } "
    "if (ctx._source.kelto.agent?.host?.os?.platform != params.osplatform) { needsUpdate = true; } "
    "if (ctx._source.kelto.agent?.host?.os?.type != params.ostype) { needsUpdate = true; } "
    "if (ctx._source.kelto.agent?.host?.os?.version != params.osversion) { needsUpdate = true; } ";

// Must follow one of the compare pieces, since needsUpdate is declared there, and needs
// params.globalVersion. It makes an update rewrite a document whose values already match but whose
// version differs: with globalVersion 7, a matching document at version 5 is rewritten, and one
// already at 7 is left alone.
constexpr const char* kVersionCompare =
    "if (ctx._source.state == null || ctx._source.state.document_version != params.globalVersion) "
    "{ needsUpdate = true; } ";

// Opens the else branch that kClose shuts, so whatever is placed between them runs only for a
// document that differs. The noop makes the indexer skip the write for the others.
constexpr const char* kUpdateOpen = "if (!needsUpdate) { ctx.op = 'noop'; } else { ";

// Between the update opening and the brace, also the metadata check's repair branch.
constexpr const char* kMetadataAssign =
    "  ctx._source.kelto.agent.id = params.id; "
    "  ctx._source.kelto.agent.name = params.name; "
    "  ctx._source.kelto.agent.version = params.version; "
    "  if (ctx._source.kelto.agent.host == null) { ctx._source.kelto.agent.host = [:]; } "
    "  ctx._source.kelto.agent.host.architecture = params.architecture; "
    "  ctx._source.kelto.agent.host.hostname = params.hostname; "
    "  if (ctx._source.kelto.agent.host.os == null) { ctx._source.kelto.agent.host.os = [:]; } "
    "  ctx._source.kelto.agent.host.os.name = params.osname; "
    "  ctx._source.kelto.agent.host.os.platform = params.osplatform; "
    "  ctx._source.kelto.agent.host.os.type = params.ostype; "
    "  ctx._source.kelto.agent.host.os.version = params.osversion; ";

// Used only by the two update scripts, because it reads globalVersion and timestamp, which the
// check queries do not pass. A check therefore repairs fields without touching the version or the
// modification time. The null test creates the state map first; assigning into a missing one would
// fail the script.
constexpr const char* kStateStamp =
    "  if (ctx._source.state == null) { ctx._source.state = [:]; } "
    "  ctx._source.state.document_version = params.globalVersion; "
    "  ctx._source.state.modified_at = params.timestamp; ";

// Balances the brace opened by kUpdateOpen; each script ends with it.
constexpr const char* kClose = "}";

// Compares the groups without regard to order, so ["b","a"] against ["a","b"] is no change. Both
// lists are sorted as copies, which leaves the document and the params in their own order. A
// document without groups differs only when the expected list has entries. Duplicates count:
// ["a","a"] against ["a","b"] has equal sizes but differs at the second position.
constexpr const char* kGroupsCompare =
    "boolean needsUpdate = false; "
    "def currentGroups = ctx._source.kelto.agent?.groups; "
    "if (currentGroups == null && params.groups.size() > 0) { needsUpdate = true; } "
    "else if (currentGroups != null) { "
    "  if (currentGroups.size() != params.groups.size()) { needsUpdate = true; } "
    "  else { "
    "    def sortedCurrent = new ArrayList(currentGroups); "
    "    Collections.sort(sortedCurrent); "
    "    def sortedExpected = new ArrayList(params.groups); "
    "    Collections.sort(sortedExpected); "
    "    for (int i = 0; i < sortedCurrent.size(); i++) { "
    "      if (sortedCurrent[i] != sortedExpected[i]) { needsUpdate = true; break; } "
    "    } "
    "  } "
    "} ";

// Replaces the whole list, in the order the session gave, so groups the agent has left disappear
// as well.
constexpr const char* kGroupsAssign = "  ctx._source.kelto.agent.groups = params.groups; ";


// Inner values are built as explicit json objects so that the nested braces give an object with
// one key rather than an array.
json agentTerm(const std::string& agentId)
{
    return json {{"term", json {{"kelto.agent.id", agentId}}}};
}

// The must clause has to be an array even with a single term, because addClusterScope appends the
// cluster term to it later.
json selectAgent(const std::string& agentId)
{
    json query;
    query["bool"]["must"] = json::array({agentTerm(agentId)});
    return query;
}

// Documents without a version, or at or below the session's.
json selectAgentUpTo(const std::string& agentId, uint64_t globalVersion)
{
    // Keeps a late session from overwriting newer data. With globalVersion 7, documents at version
    // 5 or 7 and those with no version are selected, and one at 9 is not.
    json query = selectAgent(agentId);
    json noVersion;
    noVersion["bool"]["must_not"]["exists"]["field"] = "state.document_version";
    json notNewer;
    notNewer["range"]["state.document_version"]["lte"] = globalVersion;
    query["bool"]["should"] = json::array({noVersion, notNewer});
    // Needed because the query also has a must clause: should clauses are then optional by
    // default, and without this line the version condition would filter nothing out.
    query["bool"]["minimum_should_match"] = 1;
    return query;
}

// The keys must match the params names the metadata scripts read. All nine arguments are strings,
// so two swapped ones still compile and would write, say, the hostname into the architecture
// field.
json metadataParams(const std::string& agentId,
                    const std::string& agentName,
                    const std::string& agentVersion,
                    const std::string& architecture,
                    const std::string& hostname,
                    const std::string& osName,
                    const std::string& osPlatform,
                    const std::string& osType,
                    const std::string& osVersion)
{
    return json {{"id", agentId},
                 {"name", agentName},
                 {"version", agentVersion},
                 {"architecture", architecture},
                 {"hostname", hostname},
                 {"osname", osName},
                 {"osplatform", osPlatform},
                 {"ostype", osType},
                 {"osversion", osVersion}};
}

// Agent values travel in params and never in the script text. Quotes in a hostname therefore
// cannot break the script, and the source stays the same for each builder, so the indexer can
// reuse its compiled form. The arguments are taken by value and moved into the result.
json body(json query, std::string source, json params)
{
    return json {{"query", std::move(query)},
                 {"script", json {{"lang", "painless"}, {"source", std::move(source)}, {"params", std::move(params)}}}};
}
} // namespace

// Gives UTC with milliseconds: a time 1500 ms after the epoch becomes 1970-01-01T00:00:01.500Z.
std::string timestampText(std::chrono::system_clock::time_point now)
{
    // Floor rather than a plain cast, which would round times before the epoch towards zero. One
    // millisecond before it floors to second -1 with 999 ms left, so the remainder stays within 0
    // to 999 and fits the three digits printed below.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count();
    const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
    std::tm calendar {};
    if (::gmtime_r(&time, &calendar) == nullptr)
    {
        return "1970/01/01 00:00:00";
    }
    char text[32];
    // Uses the length strftime returns, as the text buffer is larger than the 19 characters a
    // four-digit year produces.
    const auto length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &calendar);
    char fraction[8];
    std::snprintf(fraction, sizeof(fraction), ".%03dZ", static_cast<int>(millis));
    return std::string(text, length) + fraction;
}

json buildMetadataUpdateQuery(const std::string& agentId,
                              const std::string& agentName,
                              const std::string& agentVersion,
                              const std::string& architecture,
                              const std::string& hostname,
                              const std::string& osName,
                              const std::string& osPlatform,
                              const std::string& osType,
                              const std::string& osVersion,
                              uint64_t globalVersion,
                              const portald::common::SystemClock& clock)
{
    // The check query uses the same nine params; version and timestamp are added here for the
    // pieces only an update has.
    auto params = metadataParams(
        agentId, agentName, agentVersion, architecture, hostname, osName, osPlatform, osType, osVersion);
    params["globalVersion"] = globalVersion;
    // The clock is read once, so the documents changed by this request share one modification
    // time.
    params["timestamp"] = timestampText(clock());
    // The version guards twice: the query selects documents not newer than the session, and the
    // script then skips those that already hold both the values and the version.
    return body(selectAgentUpTo(agentId, globalVersion),
                std::string(kMetadataCompare) + kVersionCompare + kUpdateOpen + kMetadataAssign + kStateStamp + kClose,
                std::move(params));
}

json buildMetadataCheckQuery(const std::string& agentId,
                             const std::string& agentName,
                             const std::string& agentVersion,
                             const std::string& architecture,
                             const std::string& hostname,
                             const std::string& osName,
                             const std::string& osPlatform,
                             const std::string& osType,
                             const std::string& osVersion)
{
    // Selects the agent's documents at any version and leaves out the version comparison and the
    // stamp, so only documents whose metadata differs are written.
    return body(selectAgent(agentId),
                std::string(kMetadataCompare) + kUpdateOpen + kMetadataAssign + kClose,
                metadataParams(
                    agentId, agentName, agentVersion, architecture, hostname, osName, osPlatform, osType, osVersion));
}

json buildGroupsUpdateQuery(const std::string& agentId,
                            const std::vector<std::string>& groups,
                            uint64_t globalVersion,
                            const portald::common::SystemClock& clock)
{
    // An empty group list is valid and becomes an empty array, which clears the groups of
    // documents that still have some.
    json params {{"groups", groups}, {"globalVersion", globalVersion}, {"timestamp", timestampText(clock())}};
    return body(selectAgentUpTo(agentId, globalVersion),
                std::string(kGroupsCompare) + kVersionCompare + kUpdateOpen + kGroupsAssign + kStateStamp + kClose,
                std::move(params));
}

json buildGroupsCheckQuery(const std::string& agentId, const std::vector<std::string>& groups)
{
    // The script reads nothing but params.groups, hence the single parameter and no clock.
    return body(selectAgent(agentId),
                std::string(kGroupsCompare) + kUpdateOpen + kGroupsAssign + kClose,
                json {{"groups", groups}});
}

// Expects a full body from one of the builders above, not the bare query, since it reaches through
// the outer "query" key. With an empty name the body stays as it is and matches the agent's
// documents whatever their cluster.
void addClusterScope(json& query, const std::string& clusterName)
{
    if (clusterName.empty())
    {
        return;
    }
    query["query"]["bool"]["must"].push_back(json {{"term", json {{"kelto.cluster.name", clusterName}}}});
}

} // namespace invsync::sync::querybuilder
