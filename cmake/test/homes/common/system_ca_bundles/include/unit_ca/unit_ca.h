#pragma once
#define UNIT_CA_BUNDLES "/etc/ssl/cert.pem"
