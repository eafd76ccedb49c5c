// The module's C exports as the daemon loads them: TLS set-up and checks, start
// and stop; nothing thrown crosses the C boundary.
#include <portald/module/portald_module.h>

#include <cstdio>
#include <exception>

#include <openssl/ssl.h>
#include <portald/http_server/httpServerConfig.hpp>
#include <portald/http_server/tlsMaterial.hpp>

#include "moduleLog.hpp"
#include "portaldModuleFacade.hpp"

namespace portald
{

/// The stateless front the exports go through.
class PortaldModule : public Singleton<PortaldModule>
{
public:
    virtual ~PortaldModule() = default;

    void start(const ModuleLogFunction& log, const portald_module_config_t& config) const
    {
        facade().start(log, config);
    }
    void stop() const { facade().stop(); }

    // Gives 1 for a match, 0 for a known mismatch and -1 when there is no server or the answer is
    // unknown.
    int tlsCaMatchesLeaf() const
    {
        // The local copy keeps the server in use for the whole query.
        const auto server = facade().publicServer();
        if (!server)
        {
            return -1;
        }
        const auto flag = server->certificateStatus().caMatchesLeaf;
        return flag ? (*flag ? 1 : 0) : -1;
    }

    // Returns 0 when there is no server; otherwise the server's own result is passed on.
    int tlsCaLeafSignerPem(char* buffer, size_t size) const
    {
        const auto server = facade().publicServer();
        return server ? server->caLeafSignerPem(buffer, size) : 0;
    }

private:
    static PortaldModuleFacade& facade()
    {
        // The log slot is made first, so that it outlives the facade at exit.
        Log::hasLogFunction();
        return Singleton<PortaldModuleFacade>::instance();
    }
};

} // namespace portald

extern "C" {

// OpenSSL reports success as 1, which becomes 0 here, and anything else becomes -1. The flag makes
// it load the OpenSSL configuration file as well.
int portald_module_init_tls_library(void)
{
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1 ? 0 : -1;
}

// Checks the TLS material without starting a server. Returns 0 when nothing throws, or -1 with the
// reason in error.
int portald_module_validate_tls(const portald_module_config_t* config, char* error, size_t errorSize)
{
    const auto report = [&](const char* text)
    {
        // A null or zero-sized buffer drops the text but not the -1. Longer text is cut and still
        // terminated: with a size of 4, "missing" becomes "mis".
        if (error != nullptr && errorSize != 0)
        {
            std::snprintf(error, errorSize, "%s", text);
        }
    };
    try
    {
        portald_module_config_t record;
        portald_module_config_copy(config, &record);
        portald::http::validateTlsMaterial(portald::http::buildHttpServerConfig(record));
        return 0;
    }
    catch (const std::exception& failure)
    {
        report(failure.what());
    }
    catch (...)
    {
        report("non-standard exception");
    }
    return -1;
}

// Returns nothing, so the caller cannot tell from the call itself that a start failed.
void portald_module_start(module_log_fn_t log, const portald_module_config_t* config)
{
    try
    {
        portald_module_config_t record;
        portald_module_config_copy(config, &record);
        // Captures the function pointer by value, so the wrapper stays usable after this call
        // returns. With a null log, messages are dropped.
        const portald::ModuleLogFunction wrapper =
            [log](int level, const char* tag, const char* file, int line, const char* function, const char* format,
                  va_list args)
        {
            if (log != nullptr)
            {
                log(level, tag, file, line, function, format, args);
            }
        };
        portald::PortaldModule::instance().start(wrapper, record);
    }
    catch (...)
    {
        // Logged by the facade; the module stays loaded and not started.
    }
}

void portald_module_stop(void)
{
    try
    {
        portald::PortaldModule::instance().stop();
    }
    catch (const std::exception& failure)
    {
        Log::error(portald::communicationLogger(), "Error stopping portald module: %s",
                   {__FILE__, __LINE__, "portald_module_stop"}, failure.what());
    }
    catch (...)
    {
        Log::error(portald::communicationLogger(), "Error stopping portald module: non-standard exception.",
                   {__FILE__, __LINE__, "portald_module_stop"});
    }
}

// An exception gives -1, the same as an unknown match.
int portald_module_tls_ca_matches_leaf(void)
{
    try
    {
        return portald::PortaldModule::instance().tlsCaMatchesLeaf();
    }
    catch (...)
    {
        return -1;
    }
}

// Here -1 means an exception or whatever the server itself returns as -1, while a missing server
// gives 0.
int portald_module_tls_leaf_signer_pem(char* buffer, size_t size)
{
    try
    {
        return portald::PortaldModule::instance().tlsCaLeafSignerPem(buffer, size);
    }
    catch (...)
    {
        return -1;
    }
}

} // extern "C"
