#pragma once
// Every test process gets a simulated board of its own, at its reset values: a
// board file in a fresh private folder, named before anything loads the board,
// so neither the user's board nor another test's is ever touched. The process's
// children inherit it unless they name their own (test executables do).
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

class PrivateBoardFile {
public:
    static constexpr const char* Variable = "EVM_SIM_BOARD_FILE";

    PrivateBoardFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "evm-test-board-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder for the test's board file");
        m_folder = pattern;
        const std::string file = (m_folder / "simboard").string();
        setenv(Variable, file.c_str(), 1);
    }
    ~PrivateBoardFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    PrivateBoardFile(const PrivateBoardFile&) = delete;
    PrivateBoardFile& operator=(const PrivateBoardFile&) = delete;

    // Fixtures call this before they touch the board: a test run without a
    // board file of its own would change the user's board.
    static std::string requirePath()
    {
        const char* path = std::getenv(Variable);
        if (!path || !*path)
            throw std::runtime_error("the test has no board file of its own: EVM_SIM_BOARD_FILE is not set");
        return path;
    }

private:
    std::filesystem::path m_folder;
};
