// Integration and KVDB records as the documents the content service stores.
#include "documentForms.hpp"

namespace cm::crud
{
json::Json integrationDocument(const cm::store::dataType::Integration& integration)
{
    json::Json document;
    document.setObject();
    if (!integration.getUUID().empty())
    {
        document.setString(integration.getUUID(), "/id");
    }
    document.setString(integration.getName(), "/metadata/title");
    document.setString(integration.getCategory(), "/category");
    if (integration.getDefaultParent())
    {
        document.setString(*integration.getDefaultParent(), "/default_parent");
    }
    document.setBool(integration.isEnabled(), "/enabled");
    document.setArray("/decoders");
    for (const auto& decoder : integration.getDecoders())
    {
        document.appendString(decoder, "/decoders");
    }
    document.setArray("/kvdbs");
    for (const auto& kvdb : integration.getKVDBs())
    {
        document.appendString(kvdb, "/kvdbs");
    }
    return document;
}

json::Json kvdbDocument(const cm::store::dataType::KVDB& kvdb)
{
    json::Json document;
    document.setObject();
    if (!kvdb.getUUID().empty())
    {
        document.setString(kvdb.getUUID(), "/id");
    }
    document.setString(kvdb.getName(), "/metadata/title");
    document.setBool(kvdb.isEnabled(), "/enabled");
    document.set("/content", kvdb.getContent());
    return document;
}
} // namespace cm::crud
