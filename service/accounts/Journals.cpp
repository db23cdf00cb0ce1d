#include "service/accounts/Journals.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <vector>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "service/accounts/BalanceCheckpoint.h"
#include "service/accounts/UserAccounts.h"

CJournals* g_pJournals = nullptr;

namespace {
constexpr int32_t kMinPeriod = 60;
constexpr int32_t kRecordSize = int32_t(sizeof(CJournals::CJournal::Rec));

// A record's time: the file keeps 32 bits, read unsigned, so that times
// after January 2038 (up to 2106) are found by a report's span; every time
// before 2038 reads as before.
int64_t RecordTime(int32_t stored) {
    return int64_t(uint32_t(stored));
}
const double kPerByte = std::ldexp(1.0, -20); // the scheme's prices are per 2^20 bytes

IZtJournalEnv g_DefaultEnv;
std::atomic<IZtJournalEnv*> g_pEnv{&g_DefaultEnv};
int32_t g_IdCounter = 0; // global lock

QelLocalTimeRec Local(int64_t t) {
    QelLocalTimeRec r;
    r.Set(t);
    return r;
}

CQelString MonthFolder(const CQelString& folder, int64_t t) {
    const QelLocalTimeRec r = Local(t);
    return CQelString::Format("%s/%04d/%02d", folder.CStr(), r.m_Tm.tm_year + 1900, r.m_Tm.tm_mon + 1);
}

CQelString DayFile(const CQelString& monthFolder, int64_t t) {
    return CQelString::Format("%s/%02d.zt", monthFolder.CStr(), Local(t).m_Tm.tm_mday);
}

int64_t Start(int64_t t, char unit) {
    QelTimeRoundDown(t, unit);
    return t;
}

int64_t Next(int64_t t, char unit) {
    QelTimeNextUnit(t, unit);
    return t;
}

// The records of one day file, appended to records; none when it cannot be read.
void ReadDayFile(const CQelString& path, std::vector<CJournals::CJournal::Rec>& records) {
    try {
        CQelFile f(path, "R|Sr", true);
        const int64_t length = std::max<int64_t>(0, int32_t(f.Length()));
        const size_t whole = size_t(length / kRecordSize), at = records.size();
        records.resize(at + whole);
        const int32_t got = whole ? f.Read(records.data() + at, int32_t(whole) * kRecordSize) : 0;
        records.resize(at + size_t(std::max(0, got) / kRecordSize));
    } catch (...) {
        // a missing, locked or short file counts as having fewer records
    }
}
} // namespace

void IZtJournalEnv::GetTrafficCost(const CQelString&, int64_t, int64_t*, double* in, double* out) {
    *in = *out = 0;
}
CQelString IZtJournalEnv::ProgramFolder() {
    return CQelString(PlatformProgramFolder().c_str());
}
int64_t IZtJournalEnv::TimeNow() {
    return PlatformTimeNow();
}
bool IZtJournalEnv::SaveFinalBalances() {
    return true;
}

void ZtSetJournalEnv(IZtJournalEnv* env) {
    g_pEnv.store(env ? env : &g_DefaultEnv);
}

IZtJournalEnv& ZtJournalEnv() {
    return *g_pEnv.load();
}

CQelString ZtJournalFolder(const CQelString& name) {
    return CQelFile::CombinePath("Journals/" + name, ZtJournalEnv().ProgramFolder());
}

// --- one journal ---------------------------------------------------------

CJournals::CJournal::CJournal(const CQelString& name, int32_t period)
    : m_Name(name), m_Folder(ZtJournalFolder(name)), m_Period(std::max(period, kMinPeriod)) {
    if (!CQelFile::MkDirs(m_Folder))
        throw CQelString::Format("Journal \"%s\": the folder %s cannot be made", name.CStr(),
                                 m_Folder.CStr());
}

void CJournals::CJournal::OpenPeriod(int64_t now) {
    const int64_t dayStart = Start(now, kQelUnitDay);
    m_PeriodStart = dayStart + m_Period * ((now - dayStart) / m_Period);
    m_PeriodEnd = std::min<int64_t>(m_PeriodStart + m_Period, Next(dayStart, kQelUnitDay));
    double in = 0, out = 0;
    ZtJournalEnv().GetTrafficCost(m_BillingScheme, now, &m_PeriodEnd, &in, &out);
    m_InPerByte = in * kPerByte;
    m_OutPerByte = out * kPerByte;
}

bool CJournals::CJournal::TakeRecords(bool onlyIfEnded, int64_t now, SZtPendingWrite* write,
                                      std::vector<double>* charges) {
    int64_t day = m_PeriodStart;
    if (day == 0) {
        // records of a failed write with no period open since: a write of
        // everything (the stop, an apply) takes them to their own day
        if (onlyIfEnded || m_Records.GetCount() == 0)
            return false;
        day = INT64_MAX;
        for (auto it = m_Records.Begin(); it.IsValid(); ++it)
            day = std::min<int64_t>(day, RecordTime(it.Value().m_Start));
    } else if (onlyIfEnded && m_PeriodStart <= now && now < m_PeriodEnd) {
        return false;
    }
    if (m_Records.GetCount() == 0) {
        ClosePeriod();
        return false;
    }
    {
        CQelLogColorScope scope(4);
        LogPrintf(nullptr, "Journal \"%s\": flush data\n", m_Name.CStr());
    }
    const CQelString month = MonthFolder(m_Folder, day);
    CQelFile::MkDirs(month);
    write->m_File = DayFile(month, day);
    write->m_Offset = std::max<int64_t>(0, CQelFile::Length(write->m_File, false));
    write->m_Records.clear();
    write->m_Records.reserve(size_t(m_Records.GetCount()));
    charges->clear();
    for (auto it = m_Records.Begin(); it.IsValid(); ++it) {
        double charge = 0;
        m_Charges.Find(it.Key(), &charge);
        write->m_Records.push_back(it.Value());
        charges->push_back(charge);
    }
    m_Records.RemoveAll();
    m_Charges.RemoveAll();
    ClosePeriod();
    return true;
}

bool CJournals::CJournal::WriteRecords(const SZtPendingWrite& write, const std::vector<double>& charges) {
    const int32_t bytes = int32_t(write.m_Records.size()) * kRecordSize;
    bool written = false;
    try {
        CQelFile f(write.m_File, "AC|SrSw", true);
        try {
            // one write for the period; the balances file names it till the next
            written = f.Write(write.m_Records.data(), bytes) == bytes;
        } catch (...) {
            // a part that reached the file goes: the records stay whole in memory
            try {
                f.Seek(write.m_Offset, 0);
                f.SetEndOfFile();
            } catch (...) {
            }
        }
        f.Close();
    } catch (...) {
        written = false;
    }
    if (written)
        return true;
    CQelLogColorScope scope(1);
    LogPrintf(nullptr, "Journal \"%s\": error writing flushed data to file\n", m_Name.CStr());
    // the records wait for the next flush: their traffic is charged already
    for (size_t i = 0; i < write.m_Records.size(); i++) {
        const Rec& rec = write.m_Records[i];
        if (Rec* now = m_Records.Lookup(rec.m_UserId)) {
            now->m_Counter1 += rec.m_Counter1;
            now->m_Counter2 += rec.m_Counter2;
            if (now->m_Ip != rec.m_Ip)
                now->m_Ip = 0;
        } else {
            m_Records.Add(rec.m_UserId, rec);
        }
        if (charges[i] != 0) {
            if (double* c = m_Charges.Lookup(rec.m_UserId))
                *c += charges[i];
            else
                m_Charges.Add(rec.m_UserId, charges[i]);
        }
    }
    return false;
}

bool CJournals::CJournal::Flush(bool onlyIfEnded, int64_t now) {
    if (now == 0)
        now = ZtJournalEnv().TimeNow();
    if (m_pOwner)
        return m_pOwner->FlushJournals(this, onlyIfEnded, now);
    SZtPendingWrite write;
    std::vector<double> charges;
    return !TakeRecords(onlyIfEnded, now, &write, &charges) || WriteRecords(write, charges);
}

bool CJournals::CJournal::Add(int32_t userId, uint32_t ip, int64_t count1, int64_t count2) {
    const int64_t now = ZtJournalEnv().TimeNow();
    const bool flushed = Flush(true, now);
    if (m_PeriodStart == 0)
        OpenPeriod(now);
    Rec rec;
    if (m_Records.Find(userId, &rec) == 0) {
        if (rec.m_Ip != ip)
            rec.m_Ip = 0;
    } else {
        rec.m_UserId = userId;
        rec.m_Ip = ip;
        rec.m_Start = rec.m_End = int32_t(now);
    }
    rec.m_Counter1 += count1;
    rec.m_Counter2 += count2;
    const double charge = double(count1) * m_InPerByte + double(count2) * m_OutPerByte;
    const bool charged = AddBalance(userId, -charge);
    if (charge != 0 && FindUserAccount(userId)) {
        // kept until the record is written: the balances file adds it back till then
        if (double* c = m_Charges.Lookup(userId))
            *c += charge;
        else
            m_Charges.Add(userId, charge);
    }
    bool stored;
    if (Rec* old = m_Records.Lookup(userId)) {
        *old = rec;
        stored = true;
    } else {
        stored = m_Records.Add(userId, rec) == 0;
    }
    return charged && stored && flushed;
}

template <class Take> void CJournals::CJournal::ReadRange(int64_t from, int64_t to, Take take) {
    const int64_t now = ZtJournalEnv().TimeNow();
    const int64_t today = Start(now, kQelUnitDay);
    to = std::min(to, now); // nothing is recorded later than now
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::CJournal::GetReportUsers()");
    locker.SetMode(true);
    Flush(true, now);
    locker.UnLock(); // past days are read without the lock
    std::vector<Rec> records;
    records.reserve(100);
    const auto pass = [&] {
        for (const Rec& r : records)
            if (from <= RecordTime(r.m_Start) && RecordTime(r.m_End) <= to)
                take(r);
        records.clear();
    };
    const auto withOpen = [&](const CQelString* dayFile) {
        CQelWin32Locker today2(g_QelGlobalLock, "CJournals::CJournal::GetReportUsers() - 2");
        today2.Lock(-1);
        if (dayFile)
            ReadDayFile(*dayFile, records);
        for (auto it = m_Records.Begin(); it.IsValid(); ++it)
            records.push_back(it.Value());
        today2.UnLock();
        pass();
    };
    try {
        for (int64_t month = Start(from, kQelUnitMonth); month <= to; month = Next(month, kQelUnitMonth)) {
            const int64_t nextMonth = Next(month, kQelUnitMonth);
            if (nextMonth <= month)
                break;
            const CQelString folder =
                CQelString::Format("%s/%d/%02d", m_Folder.CStr(), Local(month).m_Tm.tm_year + 1900,
                                   Local(month).m_Tm.tm_mon + 1);
            if (!CQelFile::IsDirectory(folder)) {
                // nothing written this month yet: today's open period all the same
                if (month <= today && today < nextMonth)
                    withOpen(nullptr);
                continue;
            }
            for (int64_t day = month; day < nextMonth && day <= to; day = Next(day, kQelUnitDay)) {
                const CQelString file = DayFile(folder, day);
                if (day == today) {
                    withOpen(&file);
                } else {
                    ReadDayFile(file, records);
                    pass();
                }
            }
        }
    } catch (...) {
        // out of memory: what was gathered stays
    }
    locker.Lock(-1); // the caller's hold back
}

void CJournals::CJournal::GetReportUsers(CQelUnivHash_New<int32_t, UserRec>& result, int64_t from,
                                         int64_t to) {
    result.RemoveAll();
    ReadRange(from, to, [&](const Rec& r) {
        UserRec* u = result.Lookup(r.m_UserId);
        if (!u) {
            result.Add(r.m_UserId, UserRec{});
            u = result.Lookup(r.m_UserId);
        }
        u->m_Counter1 += r.m_Counter1;
        u->m_Counter2 += r.m_Counter2;
    });
}

void CJournals::CJournal::GetReportUsers(
    char unit, CQelUnivHash_New<CSelectYMDHListData::CKey, CSelectYMDHListData::CData>& result,
    const CQelUnivHash_New<int32_t, int32_t>& users, int64_t from, int64_t to) {
    result.RemoveAll();
    const auto addTo = [&](int64_t time, const Rec& r) {
        const CSelectYMDHListData::CKey key{time, r.m_UserId, 0};
        if (CSelectYMDHListData::CData* d = result.Lookup(key)) {
            if (d->m_Ip != r.m_Ip)
                d->m_Ip = 0;
            d->m_Counter1 += r.m_Counter1;
            d->m_Counter2 += r.m_Counter2;
        } else {
            result.Add(key, CSelectYMDHListData::CData{r.m_Ip, r.m_Counter1, r.m_Counter2});
        }
    };
    ReadRange(from, to, [&](const Rec& r) {
        if (users.Find(r.m_UserId) != 0)
            return;
        int64_t group = RecordTime(r.m_Start);
        switch (unit) {
        case 'h':
        case 'd':
        case 'm':
        case 'y':
            group = Start(group, unit);
            break;
        case '.': {
            const int64_t midnight = Start(group, kQelUnitDay);
            group = midnight + m_Period * ((group - midnight) / m_Period);
            break;
        }
        default:
            break;
        }
        addTo(group, r);
        addTo(0, r);
    });
}

// --- the store -------------------------------------------------------------

// Minimums changed before the store was made are the configuration's own.
CJournals::CJournals() : m_MinimumsSaved(ZtMinimumBalanceChanges()) {}

CJournals::~CJournals() {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::~CJournals()");
    locker.Lock(-1);
    FlushJournals(nullptr, false, ZtJournalEnv().TimeNow());
    // Every record written (or lost with its charge when it could not be),
    // and no charge can follow: the balances reach ZT.xml once more, since a
    // last packet may have been charged after the configuration's save at
    // the stop. The balances file gives way to ZT.xml at the next start only
    // once ZT.xml holds them; else the next start takes the file's.
    if (m_ByName.GetCount() > 0 || ZtRestoredBalanceCount() > 0 || ZtRestoredMinimumCount() > 0)
        SaveBalances({}, ZtJournalEnv().SaveFinalBalances());
    for (auto it = m_ByName.Begin(); it.IsValid(); ++it)
        delete it.Value();
    m_ByName.RemoveAll();
    m_ById.RemoveAll();
    locker.UnLock();
}

CJournals::CJournal* CJournals::Find(const CQelString& name) {
    CJournal* j = nullptr;
    return m_ByName.Find(name, &j) == 0 ? j : nullptr;
}

bool CJournals::Create(const CQelString& name, int32_t period) {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::Create()");
    locker.Lock(-1);
    bool created = false;
    const CQelString fault = CQelFile::ConfiguredNameFault(name, false);
    if (fault.Length() > 0) {
        // a journal's name becomes its folder: it stays inside the journals' folder
        CQelLogColorScope scope(1);
        LogPrintf(nullptr, "Journal \"%s\" refused: %s\n", name.CStr(), fault.CStr());
    } else if (!Find(name)) {
        try {
            auto journal = std::make_unique<CJournal>(name, period);
            do
                g_IdCounter = g_IdCounter == INT32_MAX ? 1 : g_IdCounter + 1;
            while (m_ById.Find(g_IdCounter) == 0);
            journal->m_Id = g_IdCounter;
            journal->m_pOwner = this;
            if (m_ByName.Add(name, journal.get()) == 0) {
                if (m_ById.Add(journal->m_Id, journal.get()) == 0) {
                    journal.release();
                    created = true;
                } else {
                    m_ByName.Remove(name);
                }
            }
        } catch (const CQelString& e) {
            CQelLogColorScope scope(1);
            LogPrintf(nullptr, "%s\n", e.CStr());
        }
    }
    locker.UnLock();
    return created;
}

bool CJournals::SetParams(const CQelString& name, int32_t period, const CQelString& billingScheme) {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::SetParams()");
    locker.Lock(-1);
    CJournal* j = Find(name);
    if (j) {
        j->m_BillingScheme = billingScheme;
        j->m_Period = std::max(period, kMinPeriod);
        j->Flush(false, 0);
    }
    locker.UnLock();
    return j != nullptr;
}

int32_t CJournals::GetId(const CQelString& name) {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::GetId()");
    locker.Lock(-1);
    const CJournal* j = Find(name);
    const int32_t id = j ? j->m_Id : -1;
    locker.UnLock();
    return id;
}

bool CJournals::Add(const CQelString& name, int32_t userId, uint32_t ip, int32_t count1, int32_t count2,
                    bool straight) {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::Add()");
    locker.Lock(-1);
    CJournal* j = Find(name);
    const bool added =
        j && (straight ? j->Add(userId, ip, count1, count2) : j->Add(userId, ip, count2, count1));
    locker.UnLock();
    return added;
}

bool CJournals::Add(int32_t journalId, int32_t userId, uint32_t ip, int32_t count1, int32_t count2,
                    bool straight) {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::Add() - 2");
    locker.Lock(-1);
    CJournal* j = nullptr;
    m_ById.Find(journalId, &j);
    const bool added =
        j && (straight ? j->Add(userId, ip, count1, count2) : j->Add(userId, ip, count2, count1));
    locker.UnLock();
    return added;
}

bool CJournals::FlushAll(bool onlyIfEnded) {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::FlushAll()");
    locker.Lock(-1);
    FlushJournals(nullptr, onlyIfEnded, ZtJournalEnv().TimeNow());
    locker.UnLock();
    return true;
}

struct CJournals::CTaken {
    CJournal* m_pJournal = nullptr;
    SZtPendingWrite m_Write;
    std::vector<double> m_Charges;
};

// Global lock held. The balances file first notes the writes, then the day
// files get them; a failed write brings the balances file back in step.
bool CJournals::FlushJournals(CJournal* only, bool onlyIfEnded, int64_t now) {
    std::vector<CTaken> taken;
    const auto take = [&](CJournal* j) {
        CTaken t;
        t.m_pJournal = j;
        if (j->TakeRecords(onlyIfEnded, now, &t.m_Write, &t.m_Charges))
            taken.push_back(std::move(t));
    };
    if (only) {
        take(only);
    } else {
        for (auto it = m_ByName.Begin(); it.IsValid(); ++it)
            take(it.Value());
    }
    if (taken.empty())
        return true;
    if (!SaveBalances(taken, false)) {
        CQelLogColorScope scope(1);
        LogPrintf(nullptr, "Journals: error writing the balances file %s\n",
                  ZtBalanceCheckpointPath().CStr());
    }
    bool written = true;
    for (CTaken& t : taken)
        written = t.m_pJournal->WriteRecords(t.m_Write, t.m_Charges) && written;
    if (!written)
        SaveBalances({}, false);
    return written;
}

bool CJournals::SaveBalances() {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::SaveBalances()");
    locker.Lock(-1);
    const bool saved = SaveBalances({}, false);
    locker.UnLock();
    return saved;
}

bool CJournals::SaveBalances(const std::vector<CTaken>& taken, bool cleanStop) {
    std::vector<SZtBalance> balances;
    std::vector<const SZtPendingWrite*> writes;
    try {
        // the charges of records still in memory are not in the day files yet
        CQelUnivHash_New<int32_t, double> unwritten{16};
        for (auto j = m_ByName.Begin(); j.IsValid(); ++j)
            for (auto it = j.Value()->m_Charges.Begin(); it.IsValid(); ++it) {
                if (double* sum = unwritten.Lookup(it.Key()))
                    *sum += it.Value();
                else
                    unwritten.Add(it.Key(), it.Value());
            }
        balances.reserve(size_t(m_UserAccounts.GetCount()) + size_t(ZtRestoredBalanceCount()));
        for (auto it = m_UserAccounts.Begin(); it.IsValid(); ++it) {
            double back = 0;
            if (unwritten.GetCount() > 0)
                unwritten.Find(it.Key(), &back);
            balances.push_back(SZtBalance{it.Key(), it.Value()->m_Balance + back});
        }
        // balances of the file read at start whose users the configuration has not made (yet)
        ZtForEachRestoredBalance([&](int32_t id, double balance) { balances.push_back({id, balance}); });
        for (const CTaken& t : taken)
            writes.push_back(&t.m_Write);
    } catch (...) {
        return false; // out of memory: the old file stays
    }
    const bool saved = ZtSaveBalanceCheckpoint(cleanStop, balances, writes);
    return SaveMinimums(cleanStop) && saved;
}

// The minimum balances file after a change of a minimum, and at the stop
// (then with the clean-stop flag) once it exists.
bool CJournals::SaveMinimums(bool cleanStop) {
    const uint64_t changes = ZtMinimumBalanceChanges();
    if (changes == m_MinimumsSaved && !(cleanStop && CQelFile::IsFile(ZtMinimumBalancesPath())))
        return true;
    std::vector<SZtBalance> minimums;
    try {
        minimums.reserve(size_t(m_UserAccounts.GetCount()) + size_t(ZtRestoredMinimumCount()));
        for (auto it = m_UserAccounts.Begin(); it.IsValid(); ++it)
            minimums.push_back(SZtBalance{it.Key(), it.Value()->m_MinimumBalance});
        ZtForEachRestoredMinimum([&](int32_t id, double minimum) { minimums.push_back({id, minimum}); });
    } catch (...) {
        return false; // out of memory: the old file stays
    }
    if (!ZtSaveMinimumBalances(cleanStop, minimums)) {
        CQelLogColorScope scope(1);
        LogPrintf(nullptr, "Journals: error writing the minimum balances file %s\n",
                  ZtMinimumBalancesPath().CStr());
        return false;
    }
    m_MinimumsSaved = changes;
    return true;
}

void CJournals::RestoreBalances() {
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::RestoreBalances()");
    locker.Lock(-1);
    SZtBalanceCheckpoint c;
    CQelString error;
    if (!ZtLoadBalanceCheckpoint(&c, &error)) {
        if (CQelFile::IsFile(ZtBalanceCheckpointPath())) {
            CQelLogColorScope scope(1);
            LogPrintf(nullptr, "Journals: the balances file %s is not used: %s\n",
                      ZtBalanceCheckpointPath().CStr(), error.CStr());
        }
    } else {
        for (const SZtPendingWrite& w : c.m_Writes) {
            const int32_t again = ZtRedoPendingWrite(w);
            if (again != 0) {
                CQelLogColorScope scope(again < 0 ? 1 : 4);
                LogPrintf(nullptr, "Journals: %d records of an interrupted write %s %s\n",
                          int32_t(w.m_Records.size()), again < 0 ? "could not be written to" : "written to",
                          w.m_File.CStr());
            }
        }
        if (!c.m_CleanStop) {
            for (const SZtBalance& b : c.m_Balances)
                ZtRestoreBalance(b.m_UserId, b.m_Balance);
            LogPrintf(nullptr, "Journals: %d balances taken from %s (the service did not stop cleanly)\n",
                      int32_t(c.m_Balances.size()), ZtBalanceCheckpointPath().CStr());
            // the writes are done: the file no longer needs to name them
            if (!c.m_Writes.empty())
                ZtSaveBalanceCheckpoint(false, c.m_Balances, {});
        }
    }
    bool cleanStop = false;
    std::vector<SZtBalance> minimums;
    if (!ZtLoadMinimumBalances(&cleanStop, &minimums, &error)) {
        if (CQelFile::IsFile(ZtMinimumBalancesPath())) {
            CQelLogColorScope scope(1);
            LogPrintf(nullptr, "Journals: the minimum balances file %s is not used: %s\n",
                      ZtMinimumBalancesPath().CStr(), error.CStr());
        }
    } else if (!cleanStop) {
        for (const SZtBalance& m : minimums)
            ZtRestoreMinimumBalance(m.m_UserId, m.m_Balance);
        LogPrintf(nullptr, "Journals: %d minimum balances taken from %s (the service did not stop cleanly)\n",
                  int32_t(minimums.size()), ZtMinimumBalancesPath().CStr());
    }
    m_MinimumsSaved = ZtMinimumBalanceChanges();
    locker.UnLock();
}

void CJournals::GetReportUsers(const CQelString& journal, CQelUnivHash_New<int32_t, UserRec>& result,
                               int64_t from, int64_t to) {
    result.RemoveAll();
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::GetReportUsers()");
    locker.Lock(-1);
    if (CJournal* j = Find(journal))
        j->GetReportUsers(result, from, to);
    locker.UnLock();
}

void CJournals::GetReportUsers(
    const CQelString& journal, char unit,
    CQelUnivHash_New<CSelectYMDHListData::CKey, CSelectYMDHListData::CData>& result,
    const CQelUnivHash_New<int32_t, int32_t>& users, int64_t from, int64_t to) {
    result.RemoveAll();
    CQelWin32Locker locker(g_QelGlobalLock, "CJournals::GetReportUsers() - 2");
    locker.Lock(-1);
    if (CJournal* j = Find(journal))
        j->GetReportUsers(unit, result, users, from, to);
    locker.UnLock();
}
