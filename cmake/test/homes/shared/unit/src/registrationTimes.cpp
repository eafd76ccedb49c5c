// The agents' registration times' path written by hand: refused.
const char* kRegistrationTimes = "queue/agents-timestamp";
