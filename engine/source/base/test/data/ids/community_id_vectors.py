#!/usr/bin/env python3
"""Writes community_id.tsv: expected version 1 Community IDs of a set of flows.

An independent implementation of the published version 1 layout (seed,
ordered addresses, protocol, padding, ordered ports; SHA-1; Base64), with the
ICMP and ICMPv6 rules (and no ports for protocols without them): type and code in the port fields, a type with a reply
type paired with it, a type without one one-way and never reordered.
Run it again after changing the flow list: python3 community_id_vectors.py
"""
import base64
import hashlib
import ipaddress
import os
import struct

ICMP, TCP, UDP, ICMP6, SCTP = 1, 6, 17, 58, 132
# The other protocols have no ports: the hash takes none.
PORT_PROTOCOLS = (ICMP, TCP, UDP, ICMP6, SCTP)

ICMP_REPLY = {8: 0, 0: 8, 13: 14, 14: 13, 15: 16, 16: 15, 10: 9, 9: 10, 17: 18, 18: 17}
ICMP6_REPLY = {128: 129, 129: 128, 133: 134, 134: 133, 135: 136, 136: 135,
               130: 131, 131: 130, 139: 140, 140: 139, 144: 145, 145: 144}


def community_id(saddr, daddr, sport, dport, proto, seed=0):
    src = ipaddress.ip_address(saddr).packed
    dst = ipaddress.ip_address(daddr).packed
    one_way = False
    if proto in (ICMP, ICMP6):
        mapping = ICMP_REPLY if proto == ICMP else ICMP6_REPLY
        one_way = sport not in mapping
        sport, dport = sport, mapping.get(sport, dport)
    if not one_way and (src, sport) > (dst, dport):
        src, dst, sport, dport = dst, src, dport, sport
    data = struct.pack("!H", seed) + src + dst + struct.pack("!BB", proto, 0)
    if proto in PORT_PROTOCOLS:
        data += struct.pack("!HH", sport, dport)
    return "1:" + base64.b64encode(hashlib.sha1(data).digest()).decode()


# Vectors published with the version 1 description.
assert community_id("128.232.110.120", "66.35.250.204", 34855, 80, TCP) == "1:LQU9qZlK+B5F3KDmev6m5PMibrg="
assert community_id("128.232.110.120", "66.35.250.204", 34855, 80, TCP, 1) == "1:3V71V58M3Ksw/yuFALMcW0LAHvc="
assert community_id("192.168.1.52", "8.8.8.8", 54585, 53, UDP) == "1:d/FP5EW3wiY1vCndhwleRRKHowQ="
assert community_id("192.168.0.89", "192.168.0.1", 8, 0, ICMP) == "1:X0snYXpgwiv9TZtqg64sgzUn6Dk="
assert community_id("192.168.0.1", "192.168.0.89", 0, 0, ICMP) == "1:X0snYXpgwiv9TZtqg64sgzUn6Dk="
assert community_id("fe80::200:86ff:fe05:80da", "fe80::260:97ff:fe07:69ea", 135, 0, ICMP6) == \
    "1:dGHyGvjMfljg6Bppwm3bg0LO8TY="
assert community_id("fe80::260:97ff:fe07:69ea", "fe80::200:86ff:fe05:80da", 136, 0, ICMP6) == \
    "1:dGHyGvjMfljg6Bppwm3bg0LO8TY="

FLOWS = [
    # proto, source, destination, source port or type, destination port or code, seed
    (TCP, "10.0.0.1", "10.0.0.2", 51000, 443, 0),
    (TCP, "128.232.110.120", "66.35.250.204", 34855, 80, 0),
    (TCP, "128.232.110.120", "66.35.250.204", 34855, 80, 1),
    (TCP, "10.0.0.1", "10.0.0.1", 8080, 22, 0),
    (TCP, "2001:db8::1", "2001:db8::2", 40000, 443, 0),
    (UDP, "192.168.1.52", "8.8.8.8", 54585, 53, 0),
    (UDP, "192.168.1.52", "8.8.8.8", 54585, 53, 0xABCD),
    (SCTP, "192.168.170.8", "192.168.170.56", 7, 80, 0),
    (ICMP, "192.168.0.89", "192.168.0.1", 8, 0, 0),
    (ICMP, "192.168.0.1", "192.168.0.89", 13, 0, 0),
    (ICMP, "192.168.0.89", "192.168.0.1", 17, 0, 0),
    (ICMP, "192.168.0.89", "192.168.0.1", 3, 1, 0),
    (ICMP, "192.168.0.1", "192.168.0.89", 11, 0, 0),
    (ICMP6, "fe80::200:86ff:fe05:80da", "fe80::260:97ff:fe07:69ea", 135, 0, 0),
    (ICMP6, "3ffe:507:0:1:260:97ff:fe07:69ea", "3ffe:507:0:1:200:86ff:fe05:80da", 128, 0, 0),
    (ICMP6, "3ffe:507:0:1:200:86ff:fe05:80da", "3ffe:507:0:1:260:97ff:fe07:69ea", 1, 4, 0),
    (ICMP6, "fe80::1", "ff02::1", 134, 0, 0),
    (47, "10.1.1.1", "10.1.1.2", 0, 0, 0),
    (47, "10.1.1.2", "10.1.1.1", 1234, 80, 0),
    (50, "2001:db8::2", "2001:db8::1", 0, 0, 7),
    (89, "192.168.0.1", "224.0.0.5", 0, 0, 0),
]

# Ports do not count where the protocol has none.
assert community_id("10.1.1.1", "10.1.1.2", 0, 0, 47) == community_id("10.1.1.2", "10.1.1.1", 1234, 80, 47)


def reverse(proto, src, dst, sport, dport):
    """The same flow seen from the other side: a paired ICMP type becomes its reply."""
    if proto in (ICMP, ICMP6):
        mapping = ICMP_REPLY if proto == ICMP else ICMP6_REPLY
        if sport in mapping:
            return dst, src, mapping[sport], dport
        return dst, src, sport, dport
    return dst, src, dport, sport


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "community_id.tsv")
    with open(out, "w") as f:
        f.write("# proto\tsource\tdestination\tsource_port\tdestination_port\tseed\tcommunity_id\n")
        for proto, src, dst, sport, dport, seed in FLOWS:
            for s, d, sp, dp in ((src, dst, sport, dport), reverse(proto, src, dst, sport, dport)):
                f.write(f"{proto}\t{s}\t{d}\t{sp}\t{dp}\t{seed}\t{community_id(s, d, sp, dp, proto, seed)}\n")


if __name__ == "__main__":
    main()
