/* Where server and clients meet when nobody names a socket. */
#define _POSIX_C_SOURCE 200809L
#include "BoardProtocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int evm_proto_default_socket(char* out, size_t capacity)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    int n;
    if (runtime && runtime[0] == '/')
        n = snprintf(out, capacity, "%s/evm-boardd.sock", runtime);
    else
        n = snprintf(out, capacity, "/run/user/%u/evm-boardd.sock", (unsigned)getuid());
    return n < 0 || (size_t)n >= capacity ? -1 : 0;
}
