// The simulated agent's FlatBuffers body of a full inventory session.
#include <simulated_agent/inventorySession.hpp>

#include <cstdint>

#include <holdings_sync/syncSchema_generated.h>

namespace simulated_agent
{
namespace fb = Kelto::SyncSchema;

// Serialises one full inventory session into a FlatBuffers message, working from the leaves up
// because a table can only refer to objects already finished in the same builder. Document values
// come first, then the payload and the start record, then the session that joins them and the
// outer message. An empty document list still gives a valid session with an empty vector.
std::string inventorySession(const InventoryAgent& agent, const std::string& module,
                             const std::vector<InventoryDocument>& documents)
{
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<fb::DataValue>> values;
    for (const auto& document : documents)
    {
        // The JSON is stored as raw bytes and is not parsed or checked. This vector has to be
        // complete before the table that refers to it is begun.
        const auto data = b.CreateVector(reinterpret_cast<const std::uint8_t*>(document.json.data()), document.json.size());
        values.push_back(fb::CreateDataValue(b, fb::Operation::Upsert, b.CreateString(document.id),
                                             b.CreateString(document.index), 1, data));
    }
    const auto payload = fb::CreateSyncData(b, b.CreateVector(values));
    const auto start = fb::CreateStart(b, b.CreateString(module), fb::SessionMode::Data, 0, 0, b.CreateString("x86_64"),
                                       b.CreateString(agent.name), b.CreateString("Debian GNU/Linux"),
                                       b.CreateString("debian"), b.CreateString("linux"), b.CreateString("12"),
                                       b.CreateString(agent.version), b.CreateString(agent.name),
                                       b.CreateString(agent.id), b.CreateVectorOfStrings(agent.groups), 1,
                                       b.CreateString(agent.cluster), 0);
    // The payload type and the untyped union offset travel as a pair; a reader picks the table
    // type from the first, so they must agree.
    const auto session = fb::CreateFullSession(b, start, fb::SessionPayload::SyncData, payload.Union());
    b.Finish(fb::CreateMessage(b, fb::MessageContent::FullSession, session.Union()));
    // The builder owns its buffer and frees it on return, hence the copy. The explicit size keeps
    // the zero bytes that the binary format contains.
    return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
}

} // namespace simulated_agent
