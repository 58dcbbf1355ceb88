#include "device/BoardLibrary.h"

#include "text/Diagnostics.h"

#include <dlfcn.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace evm {

namespace {

std::string lastDlError()
{
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

// lstat, so that even a dangling link beside the program counts as a file put there.
bool exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void addFolder(std::vector<std::string>& folders, std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // An empty entry means the current folder to the loader, a relative one a
    // folder below it: neither may decide which library runs.
    if (folder.empty() || folder.front() != '/')
        return;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(std::move(folder));
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// ld.so.conf: one folder per line, '#' comments, "include <pattern>" of more files
// (relative patterns against the including file's folder), "hwcap" lines ignored.
void readLdSoConf(const std::string& path, std::vector<std::string>& folders, int depth)
{
    std::ifstream file(path);
    if (!file || depth > 8)
        return;
    const std::string here = path.substr(0, path.rfind('/') + 1);
    for (std::string line; std::getline(file, line);) {
        line = trimmed(line.substr(0, line.find('#')));
        if (line.rfind("include", 0) == 0 && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
            std::string pattern = trimmed(line.substr(8));
            if (!pattern.empty() && pattern.front() != '/')
                pattern = here + pattern;
            glob_t matches{};
            if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
                for (size_t k = 0; k < matches.gl_pathc; ++k)
                    readLdSoConf(matches.gl_pathv[k], folders, depth + 1);
            }
            globfree(&matches);
        } else if (line.rfind("hwcap", 0) != 0) {
            addFolder(folders, line.substr(0, line.find('=')));  // "folder=TYPE" is an old form
        }
    }
}

}  // namespace

std::vector<std::string> SystemLibraryFolders(const char* libraryPath, const std::string& ldSoConf)
{
    std::vector<std::string> folders;
    if (libraryPath) {
        std::string entry;
        for (const char* p = libraryPath;; ++p) {
            if (*p == ':' || *p == ';' || *p == '\0') {
                addFolder(folders, entry);
                entry.clear();
                if (*p == '\0')
                    break;
            } else {
                entry.push_back(*p);
            }
        }
    }
    // The loader reaches these through its cache, which lists only lib*.so names,
    // so they are walked directly.
    readLdSoConf(ldSoConf, folders, 0);
#if defined(__x86_64__)
    addFolder(folders, "/lib/x86_64-linux-gnu");
    addFolder(folders, "/usr/lib/x86_64-linux-gnu");
#elif defined(__aarch64__)
    addFolder(folders, "/lib/aarch64-linux-gnu");
    addFolder(folders, "/usr/lib/aarch64-linux-gnu");
#endif
#if defined(__LP64__)
    addFolder(folders, "/lib64");
    addFolder(folders, "/usr/lib64");
#endif
    addFolder(folders, "/lib");
    addFolder(folders, "/usr/lib");
    return folders;
}

BoardLibrary::~BoardLibrary() { unload(); }

BoardLibrary::LoadResult BoardLibrary::load(const std::string& preferredFolder)
{
    unload();
    m_error.clear();
    // The file beside the program decides when there is one; otherwise the first
    // file found by the system's search order does. A file that fails to load is
    // reported, never passed over for another one nobody chose.
    std::string candidate;
    if (!preferredFolder.empty() && exists(preferredFolder + "/" + BoardLibraryName)) {
        candidate = preferredFolder + "/" + BoardLibraryName;
    } else {
        for (const std::string& folder : SystemLibraryFolders(std::getenv("LD_LIBRARY_PATH"))) {
            if (exists(folder + "/" + BoardLibraryName)) {
                candidate = folder + "/" + BoardLibraryName;
                break;
            }
        }
    }
    if (candidate.empty()) {
        m_error = std::string(BoardLibraryName) + " was found neither in " +
                  (preferredFolder.empty() ? std::string("the program's folder") : preferredFolder) +
                  " nor in the system's library folders";
        qCWarning(lcBoard).noquote() << "Cannot load the board library:" << QString::fromStdString(m_error);
        return LoadResult::NotFound;
    }
    return loadFile(candidate);
}

BoardLibrary::LoadResult BoardLibrary::loadFile(const std::string& path)
{
    unload();
    m_error.clear();
    // A path with '/' makes dlopen open exactly that file, with no search of its own.
    const std::string candidate = path.find('/') == std::string::npos ? "./" + path : path;
    m_handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        m_error = lastDlError();
        qCWarning(lcBoard).noquote() << "Cannot load the board library" << QString::fromStdString(candidate) << ":"
                                     << QString::fromStdString(m_error);
        return LoadResult::NotFound;
    }
    m_path = candidate;
    qCDebug(lcBoard).noquote() << "Loaded the board library" << QString::fromStdString(m_path);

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
        qCWarning(lcBoard).noquote() << QString::fromStdString(m_error);
        unload();
        return LoadResult::EntryMissing;
    }
    batchData = reinterpret_cast<EvmBatchEntry>(dlsym(m_handle, "_batchData"));
    // Notices come as a pair: a descriptor to watch and the call that takes them.
    noticeFd = reinterpret_cast<EvmNoticeFdEntry>(dlsym(m_handle, "_noticeFd"));
    pollNotices = reinterpret_cast<EvmPollNoticesEntry>(dlsym(m_handle, "_pollNotices"));
    if (!noticeFd || !pollNotices)
        noticeFd = nullptr, pollNotices = nullptr;
    qCDebug(lcBoard).noquote() << "Optional entry points:" << (batchData ? "_batchData" : "no _batchData")
                               << (noticeFd ? "_noticeFd _pollNotices" : "no notices");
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
    batchData = nullptr;
    noticeFd = nullptr;
    pollNotices = nullptr;
}

}  // namespace evm
