// The merged groups' folder written by hand: refused.
const char* kMergedGroups = "var/multigroups";
