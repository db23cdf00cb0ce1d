#include "platform/GroupFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

gid_t GroupId(const char* name, bool* found) {
    *found = false;
    if (!name || !*name)
        return gid_t(-1);
    std::vector<char> buf(16384);
    group g{}, *res = nullptr;
    if (getgrnam_r(name, &g, buf.data(), buf.size(), &res) != 0 || !res)
        return gid_t(-1);
    *found = true;
    return res->gr_gid;
}

} // namespace

bool PlatformWriteGroupFile(const std::string& path, const std::string& bytes, const char* group,
                            bool* grouped, std::string* error) {
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = Reason("cannot create", temp);
        return false;
    }
    bool found = false;
    const gid_t gid = GroupId(group, &found);
    *grouped = found;
    bool ok = WriteAll(fd, bytes);
    if (!ok)
        *error = Reason("cannot write", temp);
    // The group is given the file before its mode lets the group read it.
    if (ok && found && ::fchown(fd, uid_t(-1), gid) != 0) {
        *error = Reason("cannot give the group to", temp);
        ok = false;
    }
    if (ok && ::fchmod(fd, 0640) != 0) {
        *error = Reason("cannot set the mode of", temp);
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        *error = Reason("cannot sync", temp);
        ok = false;
    }
    ::close(fd);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = Reason("cannot rename to", path);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

EPlatformGroupRead PlatformReadGroupFile(const std::string& path, std::string* bytes, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return ePlatformGroupReadMissing;
        *error = Reason("cannot open", path);
        return ePlatformGroupReadFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "cannot read " + path + ": not a regular file";
        ::close(fd);
        return ePlatformGroupReadFailed;
    }
    if (st.st_mode & 0007) {
        ::close(fd);
        return ePlatformGroupReadOpen;
    }
    char buf[4097];
    size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = Reason("cannot read", path);
            ::close(fd);
            return ePlatformGroupReadFailed;
        }
        if (n == 0)
            break;
        got += size_t(n);
        if (got == sizeof buf)
            break;
    }
    ::close(fd);
    if (got > 4096) {
        *error = "cannot read " + path + ": longer than 4096 bytes";
        return ePlatformGroupReadFailed;
    }
    bytes->assign(buf, got);
    memset(buf, 0, sizeof buf);
    return ePlatformGroupReadOk;
}
