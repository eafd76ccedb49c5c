// The policy record of a namespace, read from and checked for its document.
#pragma once
#include <string>
#include <vector>

#include <base/json.hpp>

namespace cm::store::dataType
{
// The policy of a namespace: which integrations, filters and outputs run.
class Policy
{
public:
    // Throws std::runtime_error when a field breaks its rule.
    Policy(std::string title,
           bool enabled,
           std::string rootDecoder,
           std::vector<std::string> integrations,
           std::vector<std::string> filters,
           std::vector<std::string> enrichments,
           std::vector<std::string> outputs,
           std::string originSpace,
           std::string hash,
           bool indexUnclassifiedEvents,
           bool indexDiscardedEvents,
           bool cleanupDecoderVariables);

    // The class declares no other constructor of its own than the one above, so a policy read from
    // a document has passed the same field checks as one built in code.
    static Policy fromJson(const json::Json& document);
    json::Json toJson() const;

    const std::string& TEST_getTitle() const { return m_title; }
    bool isEnabled() const { return m_enabled; }
    const std::string& getRootDecoder() const { return m_rootDecoder; }
    const std::string& getOriginSpace() const { return m_originSpace; }
    // The getters hand out references into this object. The namespace reader returns its policy by
    // value, so keep that policy in a variable before looping over a list; a reference taken from
    // the temporary would outlive it.
    const std::vector<std::string>& getIntegrations() const { return m_integrations; }
    const std::vector<std::string>& getFilters() const { return m_filters; }
    const std::vector<std::string>& getEnrichments() const { return m_enrichments; }
    const std::vector<std::string>& getOutputs() const { return m_outputs; }
    const std::string& getHash() const { return m_hash; }
    bool shouldIndexUnclassifiedEvents() const { return m_indexUnclassifiedEvents; }
    bool shouldIndexDiscardedEvents() const { return m_indexDiscardedEvents; }
    bool shouldCleanupDecoderVariables() const { return m_cleanupDecoderVariables; }

private:
    std::string m_title;
    bool m_enabled;
    std::string m_rootDecoder;
    // Declared before the lists, while the constructor takes it after them; members are
    // initialised in this order, not in that of the parameters.
    std::string m_originSpace;
    // The constructor takes these four lists side by side with one type, so two swapped arguments
    // still compile; the same goes for the three flags at the end.
    std::vector<std::string> m_integrations;
    std::vector<std::string> m_filters;
    std::vector<std::string> m_enrichments;
    std::vector<std::string> m_outputs;
    std::string m_hash;
    bool m_indexUnclassifiedEvents;
    bool m_indexDiscardedEvents;
    bool m_cleanupDecoderVariables;
};
} // namespace cm::store::dataType
