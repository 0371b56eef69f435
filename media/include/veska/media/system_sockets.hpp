#pragma once

// The system's socket declarations (addresses, byte order, inet_pton and
// inet_ntop): Winsock's on Windows, the POSIX headers elsewhere. media's code
// takes them from here rather than naming either set itself.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
