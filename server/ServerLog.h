#pragma once
// The server's own logging category, evm.server: connections, refusals and the
// board library's failures. Informational messages are on by default.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcServer)
