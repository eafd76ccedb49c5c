// The usage text of kelto-manager-certs.
#pragma once

namespace manager_certs
{
// Holds the help text as one raw string literal, so each space and line break in it is printed
// exactly as typed and no escape sequences are interpreted. A closing parenthesis directly
// followed by a double quote would end the literal early, so the text must not contain that pair.
// cli_test.cpp expects the -h output to begin with the first line and to be 2508 bytes long: after
// any change of wording, adjust that size, and if the first line changes, the expected head there
// as well. Being an inline variable, it can be included from several source files without
// duplicate definitions.
inline constexpr const char* kUsage =
    R"(Usage: kelto-manager-certs [-f <file>] [-H <home>] <command> [<argument>]

Commands:
  inspect             Describe the CA bundle's certificates and publication status.
  check               Validate the CA bundle without writing anything.
  add <file>          Add the certificates of <file> to the CA bundle and publish it.
  remove <identity>   Remove every certificate with <identity> (as 'inspect' prints it)
                      from the CA bundle and publish it.
  prune-expired       Remove the CA bundle's expired certificates and publish it; with
                      nothing expired it writes nothing.
  stamp               Publish the CA bundle's certificates unchanged, under a new
                      generation.

  --from-master [--master <host>] [--port <port>]
                      Worker nodes only: download the CA bundle the master publishes at
                      GET /cacerts over HTTPS and install it here, under the generation
                      the master announces. Not a command word: it is an option, and it
                      takes no argument of its own.

Options:
  -f <file>           Configuration file (default: /etc/kelto-manager/kelto-manager.conf,
                      whatever the home).
  -H <home>           Manager home used to resolve relative paths (default: $KELTO_MANAGER_HOME,
                      else the parent of the bin/ directory holding this program).
  --master <host>     Master to pull from (default: the first of cluster.nodes).
  --port <port>       Master's HTTPS port (default: remote.https.port).
  -h, --help          This help.
  -V, --version       Print the version.

-h/--help and -V/--version never read the configuration: they work with every daemon
stopped and without a manager home set.

'add', 'remove', 'prune-expired' and 'stamp' write: they must run as root, on the
master node, and each takes an exclusive lock on <bundle>.lock while it reads, validates
and replaces the bundle. None of them creates the bundle.

'--from-master' writes too, and mirrors that rule: root, on a WORKER node, under the same
lock -- taken before it connects, so the CA that verifies the master is the one the write
publishes over. The master's certificate is verified against this node's own bundle and
nothing else; no option relaxes that.

Exit status: 0 success; 1 the bundle or the certificate was rejected, or a usage error;
2 environment error (configuration, bundle, leaf or input could not be read, or this is
not a root process).
)";
} // namespace manager_certs
