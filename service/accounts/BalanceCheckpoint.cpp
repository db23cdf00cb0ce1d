#include "service/accounts/BalanceCheckpoint.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelFileNames.h"

namespace {
constexpr char kHead[8] = {'Z', 'T', 'B', 'A', 'L', 'C', 'K', '1'};
constexpr char kTail[8] = {'Z', 'T', 'B', 'A', 'L', 'E', 'N', 'D'};
constexpr char kMinimumHead[8] = {'Z', 'T', 'M', 'I', 'N', 'B', 'L', '1'};
constexpr char kMinimumTail[8] = {'Z', 'T', 'M', 'I', 'N', 'E', 'N', 'D'};
constexpr char kMinimumName[] = "Journals\\MinimumBalances.ztb"; // beside the balances file
constexpr uint32_t kCleanStop = 1;
constexpr size_t kRecordSize = sizeof(CJournals::CJournal::Rec);
constexpr size_t kMaxFile = size_t(1) << 30; // far beyond any user and record count the service has

template <class T> void Put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the file's fields in order; every read checks the bytes are there.
class CReader {
public:
    explicit CReader(const std::string& bytes) : m_Bytes(bytes) {}
    template <class T> bool Get(T* value) { return Bytes(value, sizeof *value); }
    bool Bytes(void* to, size_t n) {
        if (m_Bytes.size() - m_At < n)
            return false;
        std::memcpy(to, m_Bytes.data() + m_At, n);
        m_At += n;
        return true;
    }
    size_t Left() const { return m_Bytes.size() - m_At; }

private:
    const std::string& m_Bytes;
    size_t m_At = 0;
};
} // namespace

CQelString ZtBalanceCheckpointPath() {
    return CQelFile::CombinePath(g_QelJournalBalancesName, ZtJournalEnv().ProgramFolder());
}

namespace {
// Writes a file of the balances layout under the marks given, whole.
bool SaveFile(const CQelString& path, const char* head, const char* tail, bool cleanStop,
              const std::vector<SZtBalance>& balances, const std::vector<const SZtPendingWrite*>& writes) {
    size_t size = 20 + balances.size() * 16 + 8;
    for (const SZtPendingWrite* w : writes)
        size += 16 + size_t(w->m_File.Length()) + w->m_Records.size() * kRecordSize;
    if (size > kMaxFile)
        return false;
    std::string out;
    out.reserve(size);
    out.append(head, 8);
    Put(out, cleanStop ? kCleanStop : uint32_t(0));
    Put(out, uint32_t(balances.size()));
    Put(out, uint32_t(writes.size()));
    for (const SZtBalance& b : balances) {
        Put(out, b.m_UserId);
        Put(out, int32_t(0));
        Put(out, b.m_Balance);
    }
    for (const SZtPendingWrite* w : writes) {
        Put(out, uint32_t(w->m_File.Length()));
        Put(out, uint32_t(w->m_Records.size()));
        Put(out, w->m_Offset);
        out.append(w->m_File.CStr(), size_t(w->m_File.Length()));
        out.append(reinterpret_cast<const char*>(w->m_Records.data()), w->m_Records.size() * kRecordSize);
    }
    out.append(tail, 8);
    const int32_t slash = path.ReverseFind('/');
    if (slash > 0)
        CQelFile::MkDirs(CQelString(path.CStr(), slash));
    return CQelFile::SaveWhole(path, out.data(), int32_t(out.size()));
}

// Reads a file of the balances layout under the marks given.
bool LoadFile(const CQelString& path, const char* headMark, const char* tailMark, SZtBalanceCheckpoint* c,
              CQelString* error) {
    *c = SZtBalanceCheckpoint{};
    std::string bytes;
    try {
        CQelFile f(path, "R|Sr", true);
        const int64_t length = f.Length();
        if (length < 0 || uint64_t(length) > kMaxFile) {
            *error = "the file is too large";
            return false;
        }
        bytes.resize(size_t(length));
        if (length > 0 && f.Read(bytes.data(), int32_t(length)) != int32_t(length)) {
            *error = "the file could not be read whole";
            return false;
        }
    } catch (...) {
        *error = "there is no file";
        return false;
    }
    CReader in(bytes);
    char head[8] = {}, tail[8] = {};
    uint32_t flags = 0, users = 0, writes = 0;
    if (!in.Bytes(head, 8) || std::memcmp(head, headMark, 8) != 0 || !in.Get(&flags) || !in.Get(&users) ||
        !in.Get(&writes) || in.Left() / 16 < users) {
        *error = "the file's head is damaged";
        return false;
    }
    c->m_CleanStop = (flags & kCleanStop) != 0;
    c->m_Balances.resize(users);
    for (SZtBalance& b : c->m_Balances) {
        int32_t pad = 0;
        in.Get(&b.m_UserId);
        in.Get(&pad);
        in.Get(&b.m_Balance);
    }
    for (uint32_t i = 0; i < writes; i++) {
        uint32_t pathBytes = 0, records = 0;
        SZtPendingWrite w;
        if (!in.Get(&pathBytes) || !in.Get(&records) || !in.Get(&w.m_Offset) || in.Left() < pathBytes ||
            (in.Left() - pathBytes) / kRecordSize < records) {
            *error = "a write of the file is damaged";
            return false;
        }
        std::string name(pathBytes, '\0');
        in.Bytes(name.data(), pathBytes);
        w.m_File = CQelString(name.data(), int32_t(name.size()));
        w.m_Records.resize(records);
        in.Bytes(w.m_Records.data(), records * kRecordSize);
        c->m_Writes.push_back(std::move(w));
    }
    if (!in.Bytes(tail, 8) || std::memcmp(tail, tailMark, 8) != 0 || in.Left() != 0) {
        *error = "the file's end is damaged";
        return false;
    }
    return true;
}
} // namespace

bool ZtSaveBalanceCheckpoint(bool cleanStop, const std::vector<SZtBalance>& balances,
                             const std::vector<const SZtPendingWrite*>& writes) {
    return SaveFile(ZtBalanceCheckpointPath(), kHead, kTail, cleanStop, balances, writes);
}

bool ZtLoadBalanceCheckpoint(SZtBalanceCheckpoint* c, CQelString* error) {
    return LoadFile(ZtBalanceCheckpointPath(), kHead, kTail, c, error);
}

CQelString ZtMinimumBalancesPath() {
    return CQelFile::CombinePath(kMinimumName, ZtJournalEnv().ProgramFolder());
}

bool ZtSaveMinimumBalances(bool cleanStop, const std::vector<SZtBalance>& minimums) {
    return SaveFile(ZtMinimumBalancesPath(), kMinimumHead, kMinimumTail, cleanStop, minimums, {});
}

bool ZtLoadMinimumBalances(bool* cleanStop, std::vector<SZtBalance>* minimums, CQelString* error) {
    SZtBalanceCheckpoint c;
    minimums->clear();
    *cleanStop = false;
    if (!LoadFile(ZtMinimumBalancesPath(), kMinimumHead, kMinimumTail, &c, error))
        return false;
    if (!c.m_Writes.empty()) {
        *error = "the file names writes";
        return false;
    }
    *cleanStop = c.m_CleanStop;
    *minimums = std::move(c.m_Balances);
    return true;
}

int32_t ZtRedoPendingWrite(const SZtPendingWrite& w) {
    const int64_t size = std::max<int64_t>(0, CQelFile::Length(w.m_File, false));
    const int64_t whole = w.m_Offset + int64_t(w.m_Records.size() * kRecordSize);
    if (w.m_Records.empty() || size >= whole)
        return 0;
    try {
        CQelFile f(w.m_File, "AC|SrSw|D", true);
        if (size > w.m_Offset) {
            // the write was cut short: its part goes, the whole write follows
            f.Seek(w.m_Offset, 0);
            f.SetEndOfFile();
        }
        f.Seek(0, 2);
        const int32_t n = int32_t(w.m_Records.size() * kRecordSize);
        if (f.Write(w.m_Records.data(), n) != n || !f.Sync())
            return -1;
        f.Close();
    } catch (...) {
        return -1;
    }
    return int32_t(w.m_Records.size());
}
