/*
 * Defines the three logging categories, each enabled from warnings upward by default.
 */
#include "text/Diagnostics.h"

Q_LOGGING_CATEGORY(lcBoard, "evm.board", QtWarningMsg)
Q_LOGGING_CATEGORY(lcScript, "evm.script", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFile, "evm.file", QtWarningMsg)
