#pragma once
// Keeps what a board library writes to standard error while one call runs, so a
// window can show the library's reason for not finding its board: a start from
// the desktop has no terminal to read it on. The text still reaches the real
// standard error when the capture ends.
#include <string>

namespace evm {

class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Ends the capture (once), passes the text on to the real standard error and
    // returns it. Empty when nothing was written or nothing could be captured.
    std::string finish();

private:
    int m_saved = -1;  // the real standard error while capturing
    int m_file = -1;   // an unnamed temporary file: it never fills up as a pipe would
    std::string m_text;
};

}  // namespace evm
