// Safe copies, whole writes, tree removal without following links, and the
// check of the folders the service runs from.
#include "installer/InstallerFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

bool Fail(std::string* error, const std::string& what, int e) {
    if (error)
        *error = what + ": " + std::strerror(e);
    return false;
}

std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The temporary name beside the target, removed again when a step fails.
struct CTempFile {
    std::string m_Path;
    int m_Fd = -1;
    ~CTempFile() {
        if (m_Fd >= 0)
            close(m_Fd);
        if (!m_Path.empty())
            unlink(m_Path.c_str());
    }
    bool Open(const std::string& target, std::string* error) {
        std::string pattern = target + ".zt-new-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        m_Fd = mkostemp(name.data(), O_CLOEXEC);
        if (m_Fd < 0)
            return Fail(error, "cannot create a file beside " + target, errno);
        m_Path = name.data();
        return true;
    }
    // Syncs, sets the mode and renames over the target.
    bool Commit(const std::string& target, mode_t mode, std::string* error) {
        if (fchmod(m_Fd, mode) != 0)
            return Fail(error, "cannot set the mode of " + m_Path, errno);
        if (fsync(m_Fd) != 0)
            return Fail(error, "cannot write " + m_Path, errno);
        int fd = m_Fd;
        m_Fd = -1;
        if (close(fd) != 0)
            return Fail(error, "cannot write " + m_Path, errno);
        if (rename(m_Path.c_str(), target.c_str()) != 0)
            return Fail(error, "cannot rename " + m_Path + " to " + target, errno);
        m_Path.clear();
        return true;
    }
};

bool RemoveAt(int dirFd, const char* name, std::string* error, const std::string& shown);

// Empties the open folder: entries that are folders are opened without
// following links and emptied in turn; everything else is unlinked.
bool EmptyFolder(int fd, const std::string& shown, std::string* error) {
    int copy = dup(fd);
    if (copy < 0)
        return Fail(error, "cannot read " + shown, errno);
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return Fail(error, "cannot read " + shown, errno);
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    bool ok = true;
    for (const auto& name : names)
        ok = RemoveAt(fd, name.c_str(), error, shown + "/" + name) && ok;
    return ok;
}

bool RemoveAt(int dirFd, const char* name, std::string* error, const std::string& shown) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? true : Fail(error, "cannot look at " + shown, errno);
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)
            return Fail(error, "cannot remove " + shown, errno);
        return true;
    }
    // O_NOFOLLOW: a link put in the folder's place since the look is not
    // entered either.
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "cannot open " + shown, errno);
    bool ok = EmptyFolder(fd, shown, error);
    close(fd);
    if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        return ok ? Fail(error, "cannot remove " + shown, errno) : false;
    return ok;
}

} // namespace

bool ZtInstallMakeFolders(const std::string& path, mode_t mode, std::string* error) {
    if (path.empty())
        return true;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        if (error)
            *error = path + " is not a folder";
        return false;
    }
    std::string parent = Parent(path);
    if (parent != path && !ZtInstallMakeFolders(parent, mode, error))
        return false;
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return Fail(error, "cannot make " + path, errno);
    // The mode whatever the umask.
    chmod(path.c_str(), mode);
    return true;
}

bool ZtInstallCopyFile(const std::string& source, const std::string& target, mode_t mode,
                       std::string* error) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return Fail(error, "cannot open " + source, errno);
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        if (error)
            *error = source + " is not a regular file";
        return false;
    }
    if (!ZtInstallMakeFolders(Parent(target), 0755, error)) {
        close(in);
        return false;
    }
    CTempFile temp;
    if (!temp.Open(target, error)) {
        close(in);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    off_t copied = 0;
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(in);
            return Fail(error, "cannot read " + source, e);
        }
        if (n == 0)
            break;
        if (!WriteAll(temp.m_Fd, buffer.data(), size_t(n))) {
            int e = errno ? errno : EIO;
            close(in);
            return Fail(error, "cannot write " + temp.m_Path, e);
        }
        copied += n;
    }
    close(in);
    // The whole length, or the old file stays.
    struct stat written;
    if (copied != st.st_size || fstat(temp.m_Fd, &written) != 0 || written.st_size != st.st_size) {
        if (error)
            *error = "the copy of " + source + " is " + std::to_string(copied) + " bytes long, not " +
                     std::to_string(st.st_size);
        return false;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(temp.m_Fd, times);
    return temp.Commit(target, mode, error);
}

bool ZtInstallWriteFile(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
    if (!ZtInstallMakeFolders(Parent(path), 0755, error))
        return false;
    CTempFile temp;
    if (!temp.Open(path, error))
        return false;
    if (!WriteAll(temp.m_Fd, text.data(), text.size()))
        return Fail(error, "cannot write " + temp.m_Path, errno ? errno : EIO);
    return temp.Commit(path, mode, error);
}

bool ZtInstallReadFile(const std::string& path, std::string& text, size_t limit, std::string* error) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Fail(error, "cannot open " + path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (error)
            *error = path + " is not a regular file";
        return false;
    }
    char buffer[65536];
    while (text.size() < limit) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            return Fail(error, "cannot read " + path, e);
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    return true;
}

bool ZtInstallCopyTree(const std::string& source, const std::string& target, bool replace, mode_t fileMode,
                       std::string* error, int maxDepth) {
    DIR* dir = opendir(source.c_str());
    if (!dir)
        return Fail(error, "cannot read " + source, errno);
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    if (!ZtInstallMakeFolders(target, 0755, error))
        return false;
    bool ok = true;
    for (const auto& name : names) {
        std::string from = source + "/" + name, to = target + "/" + name;
        struct stat st;
        if (lstat(from.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (maxDepth > 0)
                ok = ZtInstallCopyTree(from, to, replace, fileMode, error, maxDepth - 1) && ok;
        } else if (S_ISREG(st.st_mode)) {
            struct stat old;
            if (!replace && lstat(to.c_str(), &old) == 0)
                continue;
            ok = ZtInstallCopyFile(from, to, fileMode, error) && ok;
        }
    }
    return ok;
}

bool ZtInstallRemoveTree(const std::string& path, std::string* error) {
    if (path.empty() || path == "/") {
        if (error)
            *error = "refusing to remove \"" + path + "\"";
        return false;
    }
    std::string parent = Parent(path);
    std::string name = path.substr(path.find_last_of('/') + 1);
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? true : Fail(error, "cannot open " + parent, errno);
    bool ok = RemoveAt(fd, name.c_str(), error, path);
    close(fd);
    return ok;
}

bool ZtInstallFolderIsSafe(const std::string& folder, std::string* reason) {
    if (folder.empty() || folder[0] != '/') {
        if (reason)
            *reason = "the folder \"" + folder + "\" is not an absolute path";
        return false;
    }
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (bool first = true;; first = false) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return Fail(reason, "cannot look at " + path, errno);
        if (S_ISLNK(st.st_mode)) {
            // A link is followed to what it names, which must be safe too.
            char target[4096];
            if (!realpath(path.c_str(), target))
                return Fail(reason, "cannot resolve " + path, errno);
            if (!ZtInstallFolderIsSafe(target, reason))
                return false;
        } else {
            bool rootOwned = st.st_uid == 0;
            bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            bool sticky = (st.st_mode & S_ISVTX) != 0;
            // The folder itself must be closed; a parent may be a sticky one.
            if (!rootOwned || (othersWrite && (first || !sticky))) {
                if (reason) {
                    char text[160];
                    snprintf(text, sizeof text, " (owner %u, mode %04o)", unsigned(st.st_uid),
                             unsigned(st.st_mode & 07777));
                    *reason = path + " can be written by others than root" + text;
                }
                return false;
            }
        }
        if (path == "/")
            return true;
        path = Parent(path);
    }
}
