#pragma once
// CJournals: the journals of the configuration, named traffic accounts. For
// each one the service sums, per user and accounting period, the bytes seen
// in two directions, charges every addition to the user's balance at the
// prices of the journal's billing scheme, and writes each finished period to
// the journal's day file:
//   1. Add opens a period when none is open: periods lie end to end from
//      local midnight, never cross it, and end early where the scheme's
//      prices change.
//   2. Each addition finds the user's record (one per user, address 0 once
//      it was seen at two), adds the counts and charges the balance.
//   3. Flush writes the period's records to "<folder>/yyyy/mm/dd.zt"
//      (32-byte records, appended) and closes the period; records whose
//      write fails stay for the next flush. Before the records go, the
//      balances file (BalanceCheckpoint.h) takes the balances as charged
//      by the written records and notes the write, so that a kill at any
//      moment leaves balances and day files in step.
//   4. GetReportUsers reads the day files of a range (past days without the
//      global lock) and, for today, the open period's records.
// Everything but the reading of past days runs under the global lock.

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelWin32Lock.h"

struct SZtPendingWrite;

// What the journals need of the rest of the service: the configuration's
// prices, the folder the journals' folders go in, the clock, and the save of
// the balances at the stop.
class IZtJournalEnv {
public:
    virtual ~IZtJournalEnv() = default;
    // The In and Out prices (per 2^20 bytes) of the scheme's item in force at
    // now (0 when none); end moves earlier to where the prices change.
    virtual void GetTrafficCost(const CQelString& scheme, int64_t now, int64_t* end, double* in, double* out);
    // The program folder; the journals go in its "Journals" folder.
    virtual CQelString ProgramFolder();
    virtual int64_t TimeNow();
    // At the stop, once every record is written and no charge can follow:
    // the balances reach the file the next start makes the accounts from;
    // false when they could not. Only after it answers true does the
    // balances file say the stop was clean. Without such a file: true.
    virtual bool SaveFinalBalances();
};
void ZtSetJournalEnv(IZtJournalEnv* env);
IZtJournalEnv& ZtJournalEnv();

class CSelectYMDHListData {
public:
    struct CKey {
        int64_t m_Time = 0; // the group's first second; 0 for the user's total
        int32_t m_UserId = 0;
        int32_t m_Pad = 0; // no padding bytes in a hashed key
        bool operator==(const CKey&) const = default;
    };
    struct CData {
        uint32_t m_Ip = 0; // 0 when the group's records differ
        int64_t m_Counter1 = 0, m_Counter2 = 0;
    };
};

class CJournals : public CQelWin32Lock {
public:
    struct UserRec {
        int64_t m_Counter1 = 0, m_Counter2 = 0;
    };

    class CJournal {
    public:
#pragma pack(push, 1)
        struct Rec {
            int32_t m_UserId = -1;
            uint32_t m_Ip = 0;
            int32_t m_Start = 0;
            int32_t m_End = 0;
            int64_t m_Counter1 = 0; // bytes at the In price
            int64_t m_Counter2 = 0; // bytes at the Out price
        };
#pragma pack(pop)

        // Throws when the journal's folder cannot be made.
        CJournal(const CQelString& name, int32_t period);
        bool Add(int32_t userId, uint32_t ip, int64_t count1, int64_t count2);
        // Writes the open period (onlyIfEnded: only once it has ended) and
        // closes it; false when the day file could not be written (the
        // records then wait for the next flush). now 0: the current time.
        bool Flush(bool onlyIfEnded, int64_t now);
        void GetReportUsers(CQelUnivHash_New<int32_t, UserRec>& result, int64_t from, int64_t to);
        void GetReportUsers(char unit,
                            CQelUnivHash_New<CSelectYMDHListData::CKey, CSelectYMDHListData::CData>& result,
                            const CQelUnivHash_New<int32_t, int32_t>& users, int64_t from, int64_t to);

        const CQelString& Name() const {
            return m_Name;
        }
        const CQelString& Folder() const {
            return m_Folder;
        }
        int32_t Id() const {
            return m_Id;
        }
        int32_t Period() const {
            return m_Period;
        }
        int64_t PeriodStart() const {
            return m_PeriodStart;
        }
        int64_t PeriodEnd() const {
            return m_PeriodEnd;
        }
        int32_t OpenRecords() const {
            return int32_t(m_Records.GetCount());
        }

    private:
        friend class CJournals;
        void OpenPeriod(int64_t now);
        // Takes the period's records out of memory for a write when the
        // period is to be written (Flush's rules); false when there is
        // nothing to write (the period may then be closed).
        bool TakeRecords(bool onlyIfEnded, int64_t now, SZtPendingWrite* write, std::vector<double>* charges);
        // Appends what TakeRecords took; on failure the records and their
        // charges are back in memory for the next flush.
        bool WriteRecords(const SZtPendingWrite& write, const std::vector<double>& charges);
        void ClosePeriod() {
            m_PeriodStart = m_PeriodEnd = 0;
        }
        // The day's records from its file (and for today the open period's),
        // each passed to take.
        template <class Take> void ReadRange(int64_t from, int64_t to, Take take);

        CQelString m_Name;
        CQelString m_BillingScheme;
        CQelString m_Folder;
        int32_t m_Id = -1;
        int32_t m_Period = 300;
        int64_t m_PeriodStart = 0;
        int64_t m_PeriodEnd = 0;
        double m_InPerByte = 0;
        double m_OutPerByte = 0;
        CQelUnivHash_New<int32_t, Rec> m_Records{16};
        // The money charged for each record of m_Records (users with an account).
        CQelUnivHash_New<int32_t, double> m_Charges{16};
        CJournals* m_pOwner = nullptr; // the store that keeps the balances file, if any
    };

    CJournals();
    ~CJournals();

    // False when the name exists, is refused as a folder name, or the folder
    // cannot be made.
    bool Create(const CQelString& name, int32_t period);
    bool SetParams(const CQelString& name, int32_t period, const CQelString& billingScheme);
    int32_t GetId(const CQelString& name);
    // straight: count 1 to counter 1 (received), else swapped.
    bool Add(const CQelString& name, int32_t userId, uint32_t ip, int32_t count1, int32_t count2,
             bool straight);
    bool Add(int32_t journalId, int32_t userId, uint32_t ip, int32_t count1, int32_t count2, bool straight);
    bool FlushAll(bool onlyIfEnded);
    void GetReportUsers(const CQelString& journal, CQelUnivHash_New<int32_t, UserRec>& result, int64_t from,
                        int64_t to);
    void GetReportUsers(const CQelString& journal, char unit,
                        CQelUnivHash_New<CSelectYMDHListData::CKey, CSelectYMDHListData::CData>& result,
                        const CQelUnivHash_New<int32_t, int32_t>& users, int64_t from, int64_t to);
    // The journal (global lock held); null when none.
    CJournal* Find(const CQelString& name);
    // Saves the balances file with the balances as the day files charged
    // them (the charges of records still in memory added back); after a
    // change of a balance that is not a charge. A minimum balance changed
    // since the last save reaches the minimum balances file too.
    bool SaveBalances();
    // At start, before the configuration makes the accounts: writes again
    // what an interrupted write left out of its day file and hands the
    // file's balances and the minimum balances file's minimums to the
    // accounts (each unless a clean stop wrote it).
    void RestoreBalances();

private:
    struct CTaken;
    bool FlushJournals(CJournal* only, bool onlyIfEnded, int64_t now);
    bool SaveBalances(const std::vector<CTaken>& taken, bool cleanStop);
    bool SaveMinimums(bool cleanStop);

    CQelUnivHash_New_KeyIsClass<CQelString, CJournal*> m_ByName{16};
    CQelUnivHash_New<int32_t, CJournal*> m_ById{16};
    uint64_t m_MinimumsSaved = 0; // the accounts' count of minimum changes at the last save
};
static_assert(sizeof(CJournals::CJournal::Rec) == 32);

// The one journal store (null before the firewall makes it and after it goes).
extern CJournals* g_pJournals;

// The journal folder of a name: the program folder's "Journals/<name>".
CQelString ZtJournalFolder(const CQelString& name);
