// Homes fixture: a CA-bundle path held in its home, common/ca_bundles.
#pragma once
#define UNIT_CA_BUNDLES "/etc/ssl/cert.pem"
