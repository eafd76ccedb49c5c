// The upgrade packages' folder leading a path written by hand: refused.
const char* kPackage = "var/upgrade/agent.kpk";
