#include "platform/KeyStore.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Paths.h"

namespace {

constexpr const char* kHeader = "ZTKEYSTORE 1";

struct Value {
    std::string m_Name; // stored spelling
    uint32_t m_Type = 0;
    std::string m_Data;
};

struct Key {
    std::string m_Path;                    // stored spelling, root first
    std::map<std::string, Value> m_Values; // by folded name
};

using Store = std::map<std::string, Key>; // by folded full path

std::mutex g_StoreMutex;

std::string Fold(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// "root\path" with single separators and none at the ends; false for an
// empty part inside the path.
bool FullPath(const std::string& root, const std::string& path, std::string& full) {
    std::string p = path;
    while (!p.empty() && p.back() == '\\')
        p.pop_back();
    size_t start = 0;
    while (start < p.size() && p[start] == '\\')
        ++start;
    p = p.substr(start);
    if (p.find("\\\\") != std::string::npos)
        return false;
    full = p.empty() ? root : root + "\\" + p;
    return true;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

bool Unhex(const std::string& hex, std::string& out) {
    out.clear();
    if (hex == "-")
        return true;
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = hex[i + size_t(k)];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        out += char(v);
    }
    return true;
}

// Loads the store; a missing file is an empty store.
uint32_t Load(Store& store) {
    FILE* f = std::fopen(PlatformKeyStorePath().c_str(), "r");
    if (!f)
        return errno == ENOENT ? kPlatformKeySuccess : kPlatformKeyIoFailed;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    std::fclose(f);
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        return kPlatformKeyCorrupt;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, a, b, c;
        fields >> kind >> a;
        if (kind == "K") {
            std::string path;
            if (!Unhex(a, path))
                return kPlatformKeyCorrupt;
            current = &store[Fold(path)];
            current->m_Path = path;
        } else if (kind == "V" && current && (fields >> b >> c)) {
            Value v;
            char* end = nullptr;
            v.m_Type = uint32_t(std::strtoul(b.c_str(), &end, 10));
            if (*end || !Unhex(a, v.m_Name) || !Unhex(c, v.m_Data))
                return kPlatformKeyCorrupt;
            current->m_Values[Fold(v.m_Name)] = v;
        } else {
            return kPlatformKeyCorrupt;
        }
    }
    return kPlatformKeySuccess;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

uint32_t Save(const Store& store) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [folded, key] : store) {
        text += "K " + Hex(key.m_Path) + "\n";
        for (const auto& [name, v] : key.m_Values)
            text += "V " + Hex(v.m_Name) + " " + std::to_string(v.m_Type) + " " + Hex(v.m_Data) + "\n";
    }
    std::string path = PlatformKeyStorePath();
    std::string temp = path + ".tmp." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? kPlatformKeyAccessDenied
                                                                   : kPlatformKeyIoFailed;
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return kPlatformKeyIoFailed;
    }
    std::string folder = PlatformProgramFolder();
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return kPlatformKeySuccess;
}

// Runs one operation on the loaded store under both locks; the store is
// saved when the operation answers success and says it changed something.
uint32_t WithStore(const std::function<uint32_t(Store&, bool&)>& operation) {
    std::lock_guard<std::mutex> hold(g_StoreMutex);
    std::string lockPath = PlatformKeyStorePath() + ".lock";
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0)
        lockFd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd >= 0)
        while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    Store store;
    bool changed = false;
    uint32_t result = Load(store);
    if (result == kPlatformKeySuccess)
        result = operation(store, changed);
    if (result == kPlatformKeySuccess && changed)
        result = Save(store);
    if (lockFd >= 0)
        close(lockFd);
    return result;
}

bool HasSubKeys(const Store& store, const std::string& folded) {
    std::string prefix = folded + "\\";
    auto it = store.lower_bound(prefix);
    return it != store.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::string PlatformKeyStorePath() {
    return PlatformProgramFolder() + "/ZTRegistry.dat";
}

uint32_t PlatformKeyCreate(const std::string& root, const std::string& path, bool* created) {
    std::string full;
    if (!FullPath(root, path, full))
        return kPlatformKeyBadPath;
    if (created)
        *created = false;
    return WithStore([&](Store& store, bool& changed) {
        // Every ancestor becomes a key of its own.
        for (size_t end = full.find('\\');; end = full.find('\\', end + 1)) {
            std::string part = end == std::string::npos ? full : full.substr(0, end);
            auto [it, inserted] = store.try_emplace(Fold(part));
            if (inserted) {
                it->second.m_Path = part;
                changed = true;
            }
            if (end == std::string::npos)
                break;
        }
        if (created)
            *created = changed;
        return kPlatformKeySuccess;
    });
}

uint32_t PlatformKeyOpen(const std::string& root, const std::string& path) {
    std::string full;
    if (!FullPath(root, path, full))
        return kPlatformKeyBadPath;
    return WithStore([&](Store& store, bool&) {
        return store.count(Fold(full)) ? kPlatformKeySuccess : kPlatformKeyNotFound;
    });
}

uint32_t PlatformKeySetValue(const std::string& root, const std::string& path, const std::string& name,
                             uint32_t type, const std::string& data) {
    std::string full;
    if (!FullPath(root, path, full))
        return kPlatformKeyBadPath;
    return WithStore([&](Store& store, bool& changed) {
        auto it = store.find(Fold(full));
        if (it == store.end())
            return kPlatformKeyDeleted;
        Value& v = it->second.m_Values[Fold(name)];
        if (v.m_Name.empty())
            v.m_Name = name;
        v.m_Type = type;
        v.m_Data = data;
        changed = true;
        return kPlatformKeySuccess;
    });
}

uint32_t PlatformKeyQueryValue(const std::string& root, const std::string& path, const std::string& name,
                               uint32_t& type, std::string& data) {
    std::string full;
    if (!FullPath(root, path, full))
        return kPlatformKeyBadPath;
    return WithStore([&](Store& store, bool&) {
        auto it = store.find(Fold(full));
        if (it == store.end())
            return kPlatformKeyDeleted;
        auto v = it->second.m_Values.find(Fold(name));
        if (v == it->second.m_Values.end())
            return kPlatformKeyNotFound;
        type = v->second.m_Type;
        data = v->second.m_Data;
        return kPlatformKeySuccess;
    });
}

uint32_t PlatformKeyDeleteValue(const std::string& root, const std::string& path, const std::string& name) {
    std::string full;
    if (!FullPath(root, path, full))
        return kPlatformKeyBadPath;
    return WithStore([&](Store& store, bool& changed) {
        auto it = store.find(Fold(full));
        if (it == store.end())
            return kPlatformKeyDeleted;
        changed = it->second.m_Values.erase(Fold(name)) > 0;
        return changed ? kPlatformKeySuccess : kPlatformKeyNotFound;
    });
}

uint32_t PlatformKeySubKeys(const std::string& root, const std::string& path,
                            std::vector<std::string>& names) {
    std::string full;
    if (!FullPath(root, path, full))
        return kPlatformKeyBadPath;
    names.clear();
    return WithStore([&](Store& store, bool&) {
        std::string folded = Fold(full);
        if (!store.count(folded))
            return kPlatformKeyDeleted;
        std::string prefix = folded + "\\";
        for (auto it = store.lower_bound(prefix);
             it != store.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            if (it->first.find('\\', prefix.size()) == std::string::npos)
                names.push_back(it->second.m_Path.substr(prefix.size()));
        return kPlatformKeySuccess;
    });
}

uint32_t PlatformKeyDelete(const std::string& root, const std::string& path) {
    std::string full;
    if (!FullPath(root, path, full) || full == root)
        return kPlatformKeyBadPath;
    return WithStore([&](Store& store, bool& changed) {
        std::string folded = Fold(full);
        if (!store.count(folded))
            return kPlatformKeyNotFound;
        if (HasSubKeys(store, folded))
            return kPlatformKeyAccessDenied;
        store.erase(folded);
        changed = true;
        return kPlatformKeySuccess;
    });
}

std::string PlatformKeyErrorText(uint32_t code) {
    switch (code) {
    case kPlatformKeyNotFound:
        return "The system cannot find the file specified.";
    case kPlatformKeyAccessDenied:
        return "Access is denied.";
    case kPlatformKeyBadPath:
        return "The specified path is invalid.";
    case kPlatformKeyCorrupt:
        return "The configuration registry database is corrupt.";
    case kPlatformKeyIoFailed:
        return "An I/O operation initiated by the registry failed unrecoverably.";
    case kPlatformKeyDeleted:
        return "Illegal operation attempted on a registry key that has been marked for deletion.";
    default:
        return "";
    }
}
