#include "device/BoardLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace evm {

namespace {

std::string lastDlError()
{
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

BoardLibrary::~BoardLibrary() { unload(); }

BoardLibrary::LoadResult BoardLibrary::load(const std::string& preferredFolder)
{
    unload();
    m_error.clear();
    // dlopen with a path containing '/' opens exactly that file; a plain name goes
    // through the system search (LD_LIBRARY_PATH, cache, default folders), which
    // never includes the working directory unless the user put it there.
    std::string candidate = preferredFolder.empty() ? std::string() : preferredFolder + "/" + BoardLibraryName;
    if (!candidate.empty() && isRegularFile(candidate)) {
        m_handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            m_error = lastDlError();
    }
    if (!m_handle) {
        candidate = BoardLibraryName;
        m_handle = dlopen(BoardLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            if (m_error.empty())
                m_error = lastDlError();
            return LoadResult::NotFound;
        }
    }
    m_path = candidate;

    init = reinterpret_cast<InitEntry>(dlsym(m_handle, "_init"));
    close = reinterpret_cast<CloseEntry>(dlsym(m_handle, "_close"));
    readData = reinterpret_cast<DataEntry>(dlsym(m_handle, "_readData"));
    writeData = reinterpret_cast<DataEntry>(dlsym(m_handle, "_writeData"));
    if (!init || !close || !readData || !writeData) {
        m_error = std::string("entry point missing in ") + m_path + ":";
        if (!init) m_error += " _init";
        if (!close) m_error += " _close";
        if (!readData) m_error += " _readData";
        if (!writeData) m_error += " _writeData";
        unload();
        return LoadResult::EntryMissing;
    }
    return LoadResult::Loaded;
}

void BoardLibrary::unload()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_path.clear();
    init = nullptr;
    close = nullptr;
    readData = nullptr;
    writeData = nullptr;
}

}  // namespace evm
