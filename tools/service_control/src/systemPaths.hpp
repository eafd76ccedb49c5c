// The service-control program's fixed system paths, which its tests point elsewhere.
#pragma once

// The host's fixed paths and the probe's pause. The tests build a second,
// uninstalled copy with these pointing into a test directory.

#ifndef SERVICE_CONTROL_SYSTEMD_DIR
#define SERVICE_CONTROL_SYSTEMD_DIR "/run/systemd/system"
#endif
#ifndef SERVICE_CONTROL_INIT_COMM
#define SERVICE_CONTROL_INIT_COMM "/proc/1/comm"
#endif
#ifndef SERVICE_CONTROL_SYSTEMCTL
#define SERVICE_CONTROL_SYSTEMCTL "/usr/bin/systemctl"
#endif
#ifndef SERVICE_CONTROL_PROBE_PAUSE_US
#define SERVICE_CONTROL_PROBE_PAUSE_US 1000000
#endif
