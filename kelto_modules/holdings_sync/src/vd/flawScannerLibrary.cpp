// The vulnerability scanner library opened from its directory, or stand-ins without it.
#include "vd/flawScannerLibrary.hpp"

#include <dlfcn.h>

#include <filesystem>

#include <flaw_scanner/instances.hpp>

#include "vd/vdLog.hpp"

namespace invsync::vd
{
namespace
{

/// What answers when no scanner runs in this process: never running, so never called.
class InitialStateFacade final : public VulnerabilityScannerFacade
{
public:
    bool runScannerFromViews(const vd_sync::SessionInfoView&, const std::vector<vd_sync::SyncItemView>&) const override
    {
        return false;
    }
    // VdScannerAdapter maps 6 to NotReady, so even a direct call reads as a scan to retry.
    int triggerAgentScan(const std::string&) override { return 6; }
};

FlawScannerInstances initialState()
{
    static InitialStateFacade facade;
    static vd_sync::ScanCoordinatorRegistry coordinators;
    return {&facade, &coordinators, false};
}

std::string ownDirectory()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void*>(&openFlawScanner), &info) == 0 || info.dli_fname == nullptr)
    {
        return {};
    }
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

} // namespace

FlawScannerInstances openFlawScanner(const std::string& directory)
{
    if (directory.empty())
    {
        // A bare name would send dlopen down the loader's search path.
        return initialState();
    }
    const std::string path = (std::filesystem::path(directory) / flaw_scanner::kLibraryName).string();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols out of the lookup of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* why = dlerror();
        Log::debug(logTag(),
                   "No vulnerability scanner library at '%s' (%s): this node answers as one without a scanner.",
                   KELTO_LOG_SITE,
                   path.c_str(),
                   why != nullptr ? why : "unknown error");
        return initialState();
    }
    const auto facade = reinterpret_cast<flaw_scanner::FacadeFn>(dlsym(handle, flaw_scanner::kFacadeSymbol));
    const auto coordinators =
        reinterpret_cast<flaw_scanner::CoordinatorsFn>(dlsym(handle, flaw_scanner::kCoordinatorsSymbol));
    // The order matters: the function pointers are tested before they are called.
    if (facade == nullptr || coordinators == nullptr || facade() == nullptr || coordinators() == nullptr)
    {
        Log::warning(logTag(),
                     "The vulnerability scanner library '%s' lacks its instance functions: this node answers as one "
                     "without a scanner.",
                     KELTO_LOG_SITE,
                     path.c_str());
        dlclose(handle);
        return initialState();
    }
    Log::debug(logTag(), "Vulnerability scanner library opened from '%s'.", KELTO_LOG_SITE, path.c_str());
    // The handle is left open on purpose, since both pointers come from the library's code.
    return {facade(), coordinators(), true};
}

const FlawScannerInstances& flawScanner()
{
    // Initialised once even under concurrent first calls; a failed opening is kept too and not
    // tried again.
    static const FlawScannerInstances instances = openFlawScanner(ownDirectory());
    return instances;
}

} // namespace invsync::vd
