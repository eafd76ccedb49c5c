// Homes fixture: a CA-bundle path held in its home, common/system_ca_bundles.
#pragma once
#define UNIT_CA_BUNDLES "/etc/ssl/cert.pem"
