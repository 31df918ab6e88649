#pragma once
// The few socket operations the web server does itself: its listening socket (so that a port
// that cannot be bound gives the system's reason) and a look at whether an idle event-stream
// client has gone away.
#include <microhttpd.h>

#include <QString>
#include <cstdint>

namespace web {

// True when text is an IPv4 or IPv6 address literal (an IPv6 one may stand in brackets and carry
// a zone, "fe80::1%eth0"). Host names are not addresses.
bool IsAddressLiteral(const QString& text);

// A listening TCP socket at port (0 picks a free port) on the address bind, or on every local
// IPv4 address when bind is empty; "::" takes every IPv6 and IPv4 address. Returns
// MHD_INVALID_SOCKET and sets error on failure.
MHD_socket OpenListenSocket(uint16_t port, const QString& bind, QString* error);
void CloseSocket(MHD_socket s);
// The port a bound socket listens on, 0 when unknown.
uint16_t LocalPort(MHD_socket s);

// Ends both directions of a connected socket without closing its descriptor: its owner sees the
// peer gone at its next read and closes it. Safe while another thread waits on the socket.
void ShutdownSocket(MHD_socket s);

// True when the peer has closed the connection (where the system tells, also when bytes it sent
// before closing are still queued, as a TLS client's closing alert is) or it has failed. Reads
// nothing: data the peer sent stays queued. Only for sockets no other thread is using at the
// moment.
bool PeerHasClosed(MHD_socket s);

// Opens a regular file for reading and gives its size; -1 when it cannot be opened or is no
// regular file. The caller (the HTTP server) closes the descriptor.
int OpenRegularFile(const QString& path, uint64_t* size);
void CloseFile(int fd);

}  // namespace web
