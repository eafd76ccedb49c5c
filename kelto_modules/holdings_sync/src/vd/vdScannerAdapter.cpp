// VdScannerAdapter: the scanner's flags and results mapped, session views handed over.
#include <holdings_sync/vdScannerAdapter.hpp>

#include <holdings_sync/syncSchema_generated.h>

#include "vd/flawScannerLibrary.hpp"

namespace invsync::vd
{
namespace
{

// The view points into the session's buffer and is valid only as long as that buffer; an absent
// field becomes an empty view.
std::string_view view(const flatbuffers::String* text)
{
    return text == nullptr ? std::string_view {} : std::string_view(text->c_str(), text->size());
}

std::string_view view(const flatbuffers::Vector<uint8_t>* bytes)
{
    return bytes == nullptr ? std::string_view {}
                            : std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

} // namespace

// A known enablement state overrides the configuration: known and disabled gives false even where
// the configuration says enabled.
bool vdWillRunHere(bool enablementKnown, bool enabled, bool configuredEnabled)
{
    return enablementKnown ? enabled : configuredEnabled;
}

// Open for nodes that will not scan, so their sessions are indexed without waiting for a feed.
// Otherwise the feed must be ready, or a running scanner must have one available and not blocked.
bool feedGateOpen(bool willRun, bool feedReady, bool running, bool feedAvailableAndNotBlocked)
{
    return !willRun || feedReady || (running && feedAvailableAndNotBlocked);
}

vd_sync::SessionInfoView sessionInfoView(const sync::ValidatedSession& session)
{
    vd_sync::SessionInfoView info;
    info.vdScanMode = session.vdScan == 1;
    info.agentId = session.agentId;
    info.agentName = session.agentName;
    info.agentVersion = session.agentVersion;
    info.architecture = session.architecture;
    info.hostname = session.hostname;
    info.osName = session.osName;
    info.osPlatform = session.osPlatform;
    info.osType = session.osType;
    info.osVersion = session.osVersion;
    info.clusterName = session.clusterName;
    info.groups = session.groups;
    info.indices = session.indices;
    return info;
}

std::vector<vd_sync::SyncItemView> syncItemViews(const sync::ValidatedSession& session)
{
    std::vector<vd_sync::SyncItemView> items;
    // The payload accessor gives null for any other payload type, so such a session yields an
    // empty list.
    const auto* data = session.fullSession == nullptr ? nullptr : session.fullSession->payload_as_SyncData();
    if (data == nullptr)
    {
        return items;
    }
    const auto* values = data->values();
    const auto* contexts = data->contexts();
    items.reserve((values ? values->size() : 0) + (contexts ? contexts->size() : 0));
    if (values != nullptr)
    {
        for (const auto* value : *values)
        {
            if (value == nullptr)
            {
                // A null entry still takes a place, so the list stays as long as the payload's
                // values and contexts together.
                items.push_back({});
                continue;
            }
            items.push_back({value->operation() == Kelto::SyncSchema::Operation::Delete,
                             view(value->id()),
                             view(value->index()),
                             view(value->data())});
        }
    }
    if (contexts != nullptr)
    {
        for (const auto* context : *contexts)
        {
            if (context == nullptr)
            {
                items.push_back({});
                continue;
            }
            // Contexts follow the values and are never marked as deletions.
            items.push_back({false, view(context->id()), view(context->index()), view(context->data())});
        }
    }
    return items;
}

VdScannerAdapter::VdScannerAdapter(bool configuredEnabled, VulnerabilityScannerFacade& facade)
    : m_configuredEnabled(configuredEnabled)
    , m_facade(facade)
{
}

bool VdScannerAdapter::feedReady() const
{
    const bool willRun = vdWillRunHere(m_facade.enablementKnown, m_facade.enabled, m_configuredEnabled);
    return feedGateOpen(willRun, m_facade.feedReady, m_facade.running, m_facade.feedAvailable && !m_facade.feedBlocked);
}

bool VdScannerAdapter::scannerRunning() const
{
    return m_facade.running;
}

uint64_t VdScannerAdapter::currentFeedOffset() const
{
    const auto context = m_facade.scannerContext();
    // Reports 0 when there is no context or no content register.
    return context && context->contentRegister ? context->contentRegister->getCurrentOffset() : 0;
}

ScanResult VdScannerAdapter::scan(const sync::ValidatedSession& session)
{
    // Tested before any view is built; Skipped lets the lane index the session without a scan.
    if (!m_facade.running)
    {
        return ScanResult::Skipped;
    }
    const auto info = sessionInfoView(session);
    // These views refer to the session's data and must not be used after it is gone.
    const auto items = syncItemViews(session);
    return m_facade.runScannerFromViews(info, items) ? ScanResult::Scanned : ScanResult::Skipped;
}

AgentScanResult VdScannerAdapter::scanAgent(const std::string& agentId)
{
    if (!m_facade.running)
    {
        return AgentScanResult::NoScanner;
    }
    // In the lane, NotReady becomes 503, UnknownAgent 404 and Failed 500. A code not listed, such
    // as 4, counts as Failed.
    switch (m_facade.triggerAgentScan(agentId))
    {
        case 0: return AgentScanResult::Done;
        case 1:
        case 2:
        case 3:
        case 6: return AgentScanResult::NotReady;
        case 5: return AgentScanResult::UnknownAgent;
        default: return AgentScanResult::Failed;
    }
}

std::shared_ptr<IVdScanner> makeProductionVdScanner(bool configuredEnabled)
{
    return std::make_shared<VdScannerAdapter>(configuredEnabled, *flawScanner().facade);
}

} // namespace invsync::vd
