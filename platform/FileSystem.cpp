#include "platform/FileSystem.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

void FromStat(const struct stat& st, PlatformFileInfo* info) {
    info->isFolder = S_ISDIR(st.st_mode);
    info->isFile = S_ISREG(st.st_mode);
    info->size = int64_t(st.st_size);
    info->writeSec = int64_t(st.st_mtim.tv_sec);
    info->writeNsec = int32_t(st.st_mtim.tv_nsec);
    info->accessSec = int64_t(st.st_atim.tv_sec);
    info->changeSec = int64_t(st.st_ctim.tv_sec);
}

} // namespace

bool PlatformGetFileInfo(const std::string& path, PlatformFileInfo* info) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    FromStat(st, info);
    return true;
}

bool PlatformMakeFolder(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0;
}

bool PlatformRemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool PlatformRemoveFolder(const std::string& path) {
    return rmdir(path.c_str()) == 0;
}

bool PlatformReplaceFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool PlatformSameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool PlatformSyncFolder(const std::string& folder) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool PlatformGetCurrentFolder(std::string* folder) {
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            *folder = buf.data();
            return true;
        }
        if (errno != ERANGE || buf.size() > (1u << 20))
            return false;
        buf.resize(buf.size() * 2);
    }
}

bool PlatformSetCurrentFolder(const std::string& folder) {
    return chdir(folder.c_str()) == 0;
}

std::string PlatformWindowsFolder() {
    return "/etc";
}

std::string PlatformSystemFolder() {
    return "/usr/lib";
}

int64_t PlatformWallMicroseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool PlatformErrorIsExists(int code) {
    return code == EEXIST;
}

struct PlatformFolderList {
    DIR* dir;
    std::string folder;
};

PlatformFolderList* PlatformOpenFolder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return nullptr;
    return new PlatformFolderList{dir, folder};
}

bool PlatformNextEntry(PlatformFolderList* list, PlatformFolderEntry* entry) {
    if (!list)
        return false;
    errno = 0;
    struct dirent* d = readdir(list->dir);
    if (!d)
        return false;
    entry->name = d->d_name;
    struct stat st;
    entry->infoValid = fstatat(dirfd(list->dir), d->d_name, &st, 0) == 0;
    if (entry->infoValid)
        FromStat(st, &entry->info);
    else
        entry->info = PlatformFileInfo{};
    struct stat own;
    entry->info.isLink =
        fstatat(dirfd(list->dir), d->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    return true;
}

void PlatformCloseFolder(PlatformFolderList* list) {
    if (!list)
        return;
    closedir(list->dir);
    delete list;
}
