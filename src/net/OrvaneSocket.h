#pragma once
// Plain TCP sockets for the HTTP client and the TLS client. Any thread; nothing is shared.
// Failures are false or negative results, never signals: a broken pipe is -1002.

namespace Orvane {

enum netError : int {
    netErrorOther = -1,
    netErrorWouldBlock = -1000,   // non-blocking socket, nothing to do now
    netErrorBrokenPipe = -1002,   // broken pipe or connection reset by the peer
    netErrorInterrupted = -1003,  // interrupted by a signal
};

// Resolves host (every address is tried in order) and connects to port. Resolution and connection
// together end at timeoutSeconds (0: no limit); false when no address connected by then. The
// socket handed out is blocking.
bool netConnect(int* socketOut, const char* host, int port, int timeoutSeconds);
// Waits up to timeoutSeconds (0: no wait limit) for readable data, then one read of up to size
// bytes: the count, 0 at the end of the stream, -1 when the wait ended with nothing, or a netError.
int netRecv(int socket, unsigned char* buffer, int size, int timeoutSeconds);
// Sends all length bytes (retrying short and interrupted sends): length, or a netError.
int netSend(int socket, const unsigned char* data, int length);
// Shuts down and closes a non-negative socket.
void netClose(int socket);
// A listening socket (backlog 10) on host (null: any local address) and port.
bool netBind(int* socketOut, const char* host, int port);
// Accepts one connection; addressOut (may be null) gets 4 bytes of an IPv4 peer, else 16.
bool netAccept(int listeningSocket, int* socketOut, void* addressOut);
void netSetBlocking(int socket);
void netSetNonBlocking(int socket);

}  // namespace Orvane
