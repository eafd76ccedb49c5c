// The IANA protocol keyword table and its lookups.
#include <base/utils/ianaProtocol.hpp>

#include <cctype>

namespace base::utils
{
namespace
{
// Translates between IP protocol numbers and their lower-case keywords. The table is indexed by
// number and leaves unassigned entries empty; the reverse map is built from it, so a keyword is
// written in one place only. A name is normalized before it is looked up, which lets differing
// case, separators and a few aliases reach the same entry. New keywords must therefore be in
// normalized form, lower case with dashes, or no lookup by name will find them.
constexpr std::array<std::optional<std::string_view>, 256> makeTable()
{
    std::array<std::optional<std::string_view>, 256> t {};
    t[0] = "hopopt";
    t[1] = "icmp";
    t[2] = "igmp";
    t[3] = "ggp";
    t[4] = "ipv4";
    t[5] = "st";
    t[6] = "tcp";
    t[7] = "cbt";
    t[8] = "egp";
    t[9] = "igp";
    t[10] = "bbn-rcc-mon";
    t[11] = "nvp-ii";
    t[12] = "pup";
    t[13] = "argus";
    t[14] = "emcon";
    t[15] = "xnet";
    t[16] = "chaos";
    t[17] = "udp";
    t[18] = "mux";
    t[19] = "dcn-meas";
    t[20] = "hmp";
    t[21] = "prm";
    t[22] = "xns-idp";
    t[23] = "trunk-1";
    t[24] = "trunk-2";
    t[25] = "leaf-1";
    t[26] = "leaf-2";
    t[27] = "rdp";
    t[28] = "irtp";
    t[29] = "iso-tp4";
    t[30] = "netblt";
    t[31] = "mfe-nsp";
    t[32] = "merit-inp";
    t[33] = "dccp";
    t[34] = "3pc";
    t[35] = "idpr";
    t[36] = "xtp";
    t[37] = "ddp";
    t[38] = "idpr-cmtp";
    t[39] = "tp++";
    t[40] = "il";
    t[41] = "ipv6";
    t[42] = "sdrp";
    t[43] = "ipv6-route";
    t[44] = "ipv6-frag";
    t[45] = "idrp";
    t[46] = "rsvp";
    t[47] = "gre";
    t[48] = "dsr";
    t[49] = "bna";
    t[50] = "esp";
    t[51] = "ah";
    t[52] = "i-nlsp";
    t[53] = "swipe";
    t[54] = "narp";
    t[55] = "min-ipv4";
    t[56] = "tlsp";
    t[57] = "skip";
    t[58] = "ipv6-icmp";
    t[59] = "ipv6-nonxt";
    t[60] = "ipv6-opts";
    t[62] = "cftp";
    t[64] = "sat-expak";
    t[65] = "kryptolan";
    t[66] = "rvd";
    t[67] = "ippc";
    t[69] = "sat-mon";
    t[70] = "visa";
    t[71] = "ipcv";
    t[72] = "cpnx";
    t[73] = "cphb";
    t[74] = "wsn";
    t[75] = "pvp";
    t[76] = "br-sat-mon";
    t[77] = "sun-nd";
    t[78] = "wb-mon";
    t[79] = "wb-expak";
    t[80] = "iso-ip";
    t[81] = "vmtp";
    t[82] = "secure-vmtp";
    t[83] = "vines";
    t[84] = "iptm";
    t[85] = "nsfnet-igp";
    t[86] = "dgp";
    t[87] = "tcf";
    t[88] = "eigrp";
    t[89] = "ospfigp";
    t[90] = "sprite-rpc";
    t[91] = "larp";
    t[92] = "mtp";
    t[93] = "ax.25";
    t[94] = "ipip";
    t[95] = "micp";
    t[96] = "scc-sp";
    t[97] = "etherip";
    t[98] = "encap";
    t[100] = "gmtp";
    t[101] = "ifmp";
    t[102] = "pnni";
    t[103] = "pim";
    t[104] = "aris";
    t[105] = "scps";
    t[106] = "qnx";
    t[107] = "a/n";
    t[108] = "ipcomp";
    t[109] = "snp";
    t[110] = "compaq-peer";
    t[111] = "ipx-in-ip";
    t[112] = "vrrp";
    t[113] = "pgm";
    t[115] = "l2tp";
    t[116] = "ddx";
    t[117] = "iatp";
    t[118] = "stp";
    t[119] = "srp";
    t[120] = "uti";
    t[121] = "smp";
    t[122] = "sm";
    t[123] = "ptp";
    t[124] = "isis-over-ipv4";
    t[125] = "fire";
    t[126] = "crtp";
    t[127] = "crudp";
    t[128] = "sscopmce";
    t[129] = "iplt";
    t[130] = "sps";
    t[131] = "pipe";
    t[132] = "sctp";
    t[133] = "fc";
    t[134] = "rsvp-e2e-ignore";
    t[135] = "mobility-header";
    t[136] = "udplite";
    t[137] = "mpls-in-ip";
    t[138] = "manet";
    t[139] = "hip";
    t[140] = "shim6";
    t[141] = "wesp";
    t[142] = "rohc";
    t[143] = "ethernet";
    t[144] = "aggfrag";
    t[145] = "nsh";
    t[146] = "homa";
    t[147] = "bit-emu";
    return t;
}
} // namespace

// The views point at string literals, which live as long as the program, so the map below can use
// them as keys without copying.
const std::array<std::optional<std::string_view>, 256> ianaProtocolNames = makeTable();

const std::unordered_map<std::string_view, std::uint8_t>& protocolNameMap()
{
    // Built on the first call and shared afterwards; the language makes this initialization happen
    // once even when threads race to it.
    static const auto map = []
    {
        std::unordered_map<std::string_view, std::uint8_t> m;
        // The counter is wider than the key type: a std::uint8_t would wrap from 255 to 0 and the
        // loop would never end.
        for (std::size_t number = 0; number < ianaProtocolNames.size(); ++number)
        {
            // Gaps such as 61 and everything from 148 up get no entry.
            if (ianaProtocolNames[number])
            {
                m.emplace(*ianaProtocolNames[number], static_cast<std::uint8_t>(number));
            }
        }
        return m;
    }();
    return map;
}

std::optional<std::string_view> protocolNumberToName(std::uint8_t number)
{
    // No bounds check is needed, as a std::uint8_t covers exactly the 256 entries. A gap comes
    // back as nullopt.
    return ianaProtocolNames[number];
}

std::string normalizeProtocolName(std::string_view name)
{
    std::string out(name);
    for (auto& c : out)
    {
        // std::isspace and std::tolower are undefined for negative values, which a plain char
        // above 127 can be.
        const auto byte = static_cast<unsigned char>(c);
        // Characters are replaced one for one, so "IPv6_ICMP" becomes "ipv6-icmp", while two
        // spaces become two dashes.
        c = (c == '_' || std::isspace(byte)) ? '-' : static_cast<char>(std::tolower(byte));
    }
    // Aliases are compared after the loop, so one spelling covers the variants: "ICMPv6" arrives
    // as "icmpv6" and leads to 58, "UDP_Lite" as "udp-lite" and leads to 136.
    if (out == "icmpv6")
    {
        return "ipv6-icmp";
    }
    if (out == "udp-lite")
    {
        return "udplite";
    }
    if (out == "ip-in-ip")
    {
        return "ipip";
    }
    return out;
}

std::optional<std::uint8_t> protocolNameToNumber(std::string_view name)
{
    const auto& map = protocolNameMap();
    // The normalized string is a temporary that lasts until the end of this statement; the
    // iterator refers to the map's own entry and not to it.
    const auto it = map.find(normalizeProtocolName(name));
    if (it == map.end())
    {
        // A name without an entry is an ordinary result, not an error. Digits are not read as a
        // number, so "6" is not found although "tcp" gives 6.
        return std::nullopt;
    }
    return it->second;
}
} // namespace base::utils
