// The builder tests' namespace content using every kind of asset.
#pragma once
#include "builderFixture.hpp"

// A namespace whose policy uses every kind of asset: a root decoder, an
// integration with a parse-and-map decoder, a decoder that discards, a KVDB,
// a disabled integration, pre- and post-filters, outputs through "outputs"
// and through "first_of", the origin space's own output and three enrichments.
inline void writePolicyContent(ContentFixture& content)
{
    content.decoder(R"~({"name": "decoder/root/0", "id": "d-root", "enabled": true})~");
    content.decoder(R"~({"name": "decoder/web/0", "id": "d-web", "enabled": true,
        "check": [{"message": "exists()"}],
        "parse|message": ["<source.ip> <agent.name> <event.kind>"],
        "map": [{"host.name": "kvdb_lookup(hosts, $agent.name)"}, {"_raw": "$message"}]})~");
    content.decoder(R"~({"name": "decoder/noise/0", "id": "d-noise", "enabled": true, "parents": ["decoder/web/0"],
        "check": [{"event.kind": "noise"}],
        "map": [{"kelto.space.event_discarded": "discard_event()"}]})~");
    content.kvdb(R"~({"id": "k-hosts", "metadata": {"title": "hosts"}, "enabled": true,
        "content": {"web-01": "web-host", "db-01": "db-host"}})~");
    content.integration(R"~({"id": "i-web", "metadata": {"title": "web"}, "enabled": true, "category": "security",
        "decoders": ["d-root", "d-web", "d-noise"], "kvdbs": ["k-hosts"]})~");
    content.integration(R"~({"id": "i-off", "metadata": {"title": "off"}, "enabled": false, "category": "other",
        "decoders": ["d-ghost"], "kvdbs": []})~");
    content.filter(R"~({"name": "filter/with-message/0", "id": "f-pre", "enabled": true, "type": "pre-filter",
        "check": [{"message": "exists()"}]})~");
    content.filter(R"~({"name": "filter/logins/0", "id": "f-post", "enabled": true, "type": "post-filter",
        "check": [{"event.kind": "login"}]})~");
    content.output(R"~({"name": "output/all/0", "id": "o-all", "enabled": true,
        "outputs": [{"file": "alerts"}, {"kelto-indexer": {"index": "kelto-events-v5-${agent.name}"}}]})~");
    content.output(R"~({"name": "output/route/0", "id": "o-route", "enabled": true,
        "first_of": [{"check": [{"agent.name": "web-01"}], "then": [{"file": "web"}]},
                     {"check": [{"agent.name": "db-01"}], "then": [{"file": "db"}]}]})~");
    content.spaceOutput("prod", "space.yml", "name: output/space/0\nenabled: true\noutputs:\n  - file: space\n");
    content.policy(R"~({"enabled": true, "root_decoder": "d-root", "integrations": ["i-web", "i-off"],
        "filters": ["f-pre", "f-post"], "enrichments": ["geo", "hash_md5", "nowhere"], "outputs": ["o-all", "o-route"],
        "origin_space": "prod", "index_unclassified_events": false, "index_discarded_events": false})~");
}
