// CaRecordEvent and its line texts, of caRecordEvent.cpp, for the CA source and mailbox.
#pragma once
// The CA record events (publication changes, persist failures, chain changes)
// the CA source posts and the mailbox turns into log lines.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ca_bundle/ca_bundle.hpp"

namespace portald::http
{

enum class RecordEventLevel : int32_t
{
    Info = 0,
    Warning = 1,
};

enum class CaRecordEventKind : int32_t
{
    None = 0,
    Published = 1,
    Unpublished = 2,
    ChangedOutsideTool = 3,
    NotPublished = 4,
    RecordPersistFailed = 5,
    ChainLost = 6,
    ChainRestored = 7,
};

// One change of the CA bundle's publication state; the poster fills the
// fields its kind needs.
struct CaRecordEvent
{
    CaRecordEventKind kind {CaRecordEventKind::None};
    std::string bundlePath;
    std::string recordPath;
    int64_t previousGeneration {0};
    int64_t generation {0};
    std::string detail;
    ca_bundle::VouchVerdict reason {ca_bundle::VouchVerdict::Vouched};
    uint64_t amount {0};
    int32_t errorCode {0};
    // The record file was written; only flushing its directory failed.
    bool directoryFlushOnly {false};
    // Given by the mailbox when posted.
    uint64_t sequence {0};
};

struct RecordEventLine
{
    RecordEventLevel level;
    std::string text;
};

using RecordLineSink = std::function<void(RecordEventLevel, std::string_view)>;

// No line for None and for kinds the table does not know.
std::optional<RecordEventLine> describeRecordEvent(const CaRecordEvent& event);

std::string describeNotPublished(const CaRecordEvent& event);

} // namespace portald::http
