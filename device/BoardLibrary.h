#pragma once
// Binding of the board-access library: found by its plain name, four entry points
// resolved by name, all arguments and results 32-bit signed integers; the optional
// ones (batches, notices; BoardEntryPoints.h) are taken when the library has them.
#include "device/BoardEntryPoints.h"

#include <cstdint>
#include <string>
#include <vector>

namespace evm {

using InitEntry = int32_t (*)(int32_t handle, int32_t* config);
using CloseEntry = int32_t (*)();
using DataEntry = int32_t (*)(int32_t device, int32_t reg, uint8_t* buffer, int32_t count);

inline constexpr const char* BoardLibraryName = "Dorvak.dll";
inline constexpr int32_t CodecDevice = 0;
inline constexpr int32_t ReceiverDevice = 6;

class BoardLibrary {
public:
    enum class LoadResult { Loaded, NotFound, EntryMissing };

    BoardLibrary() = default;
    ~BoardLibrary();
    BoardLibrary(const BoardLibrary&) = delete;
    BoardLibrary& operator=(const BoardLibrary&) = delete;

    // Looks in `preferredFolder` first. A file there decides: if it does not load,
    // the result is NotFound and nothing else is tried. Without one, the folders of
    // SystemLibraryFolders() are tried in order, again the first file found
    // deciding. Only absolute paths are ever opened, so neither the current folder
    // nor a relative folder is searched, whatever the environment holds. The
    // loader's reason for a failure is logged (category lcBoard). On a missing
    // entry point the library is unloaded again.
    LoadResult load(const std::string& preferredFolder);
    // Exactly the library file at `path` (a name without '/' is taken in the
    // current folder, as the user named it), with no search at all.
    LoadResult loadFile(const std::string& path);
    void unload();

    bool isLoaded() const { return m_handle != nullptr; }
    // Loader's own text for the last failure, and the path that was loaded.
    const std::string& errorText() const { return m_error; }
    const std::string& loadedPath() const { return m_path; }
    void* nativeHandle() const { return m_handle; }

    InitEntry init = nullptr;
    CloseEntry close = nullptr;
    DataEntry readData = nullptr;
    DataEntry writeData = nullptr;
    // Optional: null when the library does not export them.
    EvmBatchEntry batchData = nullptr;
    EvmNoticeFdEntry noticeFd = nullptr;
    EvmPollNoticesEntry pollNotices = nullptr;

private:
    void* m_handle = nullptr;
    std::string m_error;
    std::string m_path;
};

// The folders the system's library search would look in for a plain file name,
// absolute ones only, in its order and without repeats: the entries of
// `libraryPath` (LD_LIBRARY_PATH; split at ':' and ';'), the folders configured in
// `ldSoConf` (ld.so.conf and its includes), then the standard library folders.
// An empty or relative entry, which the loader would take against the current
// folder, is dropped.
std::vector<std::string> SystemLibraryFolders(const char* libraryPath, const std::string& ldSoConf = "/etc/ld.so.conf");

}  // namespace evm
