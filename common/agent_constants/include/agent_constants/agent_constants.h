// The constants agents and the manager share: cipher IVs, secure-message prefixes, HKDF labels.
#pragma once

/* Values agents and the manager must agree on byte for byte. */

/* IVs of the legacy secure-message ciphers (fixed by the agents' wire format). */
#define KELTO_BLOWFISH_IV "kelto-bf"
#define KELTO_AES_IV "kelto-aes-iv-v01"

/* Secure-message prefixes and the largest message text either side builds. */
#define KELTO_SECMSG_BLOWFISH_PREFIX ":"
#define KELTO_SECMSG_AES_PREFIX "#AES:"
#define KELTO_SECMSG_MAX_TEXT 65408

/* HKDF info labels (the derivation appends one byte of value 1). */
#define KELTO_HKDF_LABEL_ENROLL_PASSWORD "kelto-enroll-pass-v1"
#define KELTO_HKDF_LABEL_ENROLL_TOKEN "kelto-enroll-token-v01"
#define KELTO_HKDF_LABEL_REENROLL "kelto-reenroll-v01"
