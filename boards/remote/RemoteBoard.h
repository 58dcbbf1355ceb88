/* The remote board library: the four entry points of the board-access library
 * carried to evm-boardd, which hosts the real board library for any number of
 * programs, on this host or another.
 *
 * Settings come from the environment, read again whenever a connection is made
 * (the time-out at every call):
 *   EVM_BOARD_SERVER      unix:PATH or tcp:HOST:PORT
 *                         default unix:$XDG_RUNTIME_DIR/evm-boardd.sock
 *   EVM_BOARD_TOKEN_FILE  file holding the server's token (needed over TCP when
 *                         the server asks for one); sent over TCP only; a regular
 *                         file of at most 64 KB, read without blocking
 *
 * A Unix socket's server is believed only when it runs as this user or as root
 * (its SO_PEERCRED): anyone may serve a socket in a folder others can write to.
 *   EVM_BOARD_TIMEOUT_MS  longest wait of one call, connecting included;
 *                         default 2000 (1..600000)
 *
 * Result codes of its own (the program shows them after "WRERR"/"RDERR"); any
 * other code is the hosted library's:
 *   0xD001  server lost: it cannot be reached, the connection broke (a crash
 *           of the hosted library ends the server), or a Unix socket's server runs
 *           as another user; the next call connects again
 *   0xD002  token refused by the server (or none given where one is needed)
 *   0xD003  time-out: no reply within EVM_BOARD_TIMEOUT_MS (a hung library); a
 *           reply that comes later is recognised by its request id and dropped.
 *           A write that had gone out may still have reached the board (said on
 *           standard error)
 *   0xD004  malformed reply: the connection is dropped
 *   0xD005  the server speaks another protocol version
 *   0xD006  byte count above 64, more than one call carries
 *   0xD007  a malformed setting (variable or token file)
 * _init returns 0 (no board) on any of these and says why on standard error. */
#ifndef REMOTE_BOARD_H
#define REMOTE_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    REMOTE_ERR_LOST = 0xD001,
    REMOTE_ERR_TOKEN = 0xD002,
    REMOTE_ERR_TIMEOUT = 0xD003,
    REMOTE_ERR_MALFORMED = 0xD004,
    REMOTE_ERR_VERSION = 0xD005,
    REMOTE_ERR_COUNT = 0xD006,
    REMOTE_ERR_SETTING = 0xD007
};

enum { REMOTE_DEFAULT_TIMEOUT_MS = 2000 };

#ifdef __cplusplus
}
#endif

#endif
