// The socket calls of tv_net/src, used by every daemon and client library.
#pragma once
// Socket layer of the daemons. Descriptors are returned as non-negative
// integers; failures are the negative codes below with errno set.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#define TV_SOCKERR (-6)    // socket, bind, listen, connect or send failed, or message larger than the buffer
#define TV_SOCKBUSY (-11)  // local datagram socket stayed full
#define TV_CLUSTER_ERR (-2) // the cluster peer answered with its error marker

#define TV_IPPROTO_TCP 6
#define TV_IPPROTO_UDP 17

#define TV_UNIX_PATH_MAX 107
#define TV_IPSIZE 46
#define TV_CLUSTER_HEADER 20
#define TV_CLUSTER_CMD_SIZE 12
#define TV_CLUSTER_MAX_DATA 1000000U
#define TV_CLUSTER_ERR_CMD "err --------"

// Length-prefixed framing: 4-byte little-endian length, then the payload.
uint32_t tv_len_from_wire(uint32_t value);
uint32_t tv_to_network_order(uint32_t value);
int TV_SendSecureTCP(int sock, uint32_t size, const void* msg);
int TV_RecvSecureTCP(int sock, char* ret, uint32_t size);
ssize_t tv_recv_all(int sock, void* buf, size_t count);

// Cluster framing: 20-byte header (counter, big-endian length, command field).
int TV_SendSecureTCPCluster(int sock, const char* command, const void* payload, size_t length);
int TV_RecvSecureClusterTCP(int sock, char* ret, size_t length);

// Unix-domain sockets; type is SOCK_STREAM or SOCK_DGRAM.
int TV_BindUnixDomainWithPerms(const char* path, int type, int max_msg_size, uid_t uid, gid_t gid, mode_t perm);
int TV_BindUnixDomain(const char* path, int type, int max_msg_size);
int TV_ConnectUnixDomain(const char* path, int type, int max_msg_size);
int TV_ConnectUnixDomainTimeout(const char* path, int recv_timeout);
int TV_SendUnix(int sock, const char* msg, int size);
int TV_RecvUnix(int sock, int size, char* ret);

// TCP and UDP; port in host order, ipv6 is 1 for IPv6.
int TV_BindPort(uint16_t port, int protocol, const char* ip, int ipv6);
int TV_BindTCPPort(uint16_t port, const char* ip, int ipv6);
int TV_BindUDPPort(uint16_t port, const char* ip, int ipv6);
int TV_Connect(uint16_t port, int protocol, const char* ip, int ipv6, uint32_t network_interface);
int TV_ConnectTCP(uint16_t port, const char* ip, int ipv6, uint32_t network_interface);
int TV_ConnectUDP(uint16_t port, const char* ip, int ipv6, uint32_t network_interface);
int TV_AcceptTCP(int sock, char* srcip, size_t addrsize);
int TV_SendTCP(int sock, const char* msg);
int TV_SendTCPbySize(int sock, uint32_t size, const char* msg);
int TV_SendUDPbySize(int sock, uint32_t size, const char* msg);
char* TV_RecvTCP(int sock, int sizet);
char* TV_RecvUDP(int sock, int sizet);
int TV_RecvTCPBuffer(int sock, char* buffer, int sizet);
int TV_RecvConnUDP(int sock, char* buffer, int buffer_size);
int TV_CloseSocket(int sock);

// Options and waiting.
int TV_SetKeepalive(int sock);
void TV_SetKeepalive_Options(int sock, int idle, int intvl, int cnt);
int TV_SetRecvTimeout(int sock, long seconds, long useconds);
int TV_SetSendTimeout(int sock, int seconds);
int TV_SetSocketSize(int sock, int mode, int max_msg_size);
int TV_GetSendBufferSize(int sock);
int TV_WaitForData(int sock, long seconds);

// Addresses and names.
int get_ipv4_numeric(const char* address, void* addr);
int get_ipv6_numeric(const char* address, void* addr6);
int get_ipv4_string(const void* addr, char* address, size_t address_size);
int get_ipv6_string(const void* addr6, char* address, size_t address_size);
char* TV_GetHost(const char* host, unsigned int attempts);
void resolve_hostname(char** hostname, int attempts);
const char* get_ip_from_resolved_hostname(const char* resolved_hostname);
