#pragma once
// The balances file: the accounts' balances as the journal's day files have
// charged them, so that a service killed without its stop restarts with
// balances and day files in step. Balances live in memory and reach ZT.xml
// only when the configuration is saved; the journals write before that, at
// every period's end. Every journal write therefore goes like this:
//   1. Journals.cpp takes the period's records out of memory and notes the
//      day file and its length.
//   2. This file saves the balances (each one with the charges of the
//      records still in memory added back, as they are not written yet)
//      together with the records about to be written and where they go,
//      whole: written beside, synced, renamed over the old file.
//   3. Journals.cpp appends the records to the day file; a failed write puts
//      them back in memory and saves the balances again without them.
// At start, before the configuration makes the accounts, the file is read:
// records of an interrupted write that are not (wholly) in their day file
// are written there again, and a balance from the file takes the place of
// ZT.xml's. A file left by a clean stop (every record written, then the
// balances saved into ZT.xml) gives way to ZT.xml, so an edit of ZT.xml
// while the service was stopped counts.
//
// The file, little-endian, in the program folder's "Journals" folder:
//   "ZTBALCK1", uint32 flags (1: written by a clean stop), uint32 users,
//   uint32 writes; users x {int32 id, int32 0, double balance}; writes x
//   {uint32 path bytes, uint32 records, int64 offset, path, records x 32};
//   "ZTBALEND".
//
// Minimum balances changed over the GUI link live in memory too and reach
// ZT.xml only with the configuration's save. They go to a file of their own
// beside it, "Journals/MinimumBalances.ztb", so that a reader of the
// balances file above finds it as it always was: the same head, flags and
// user entries with the minimum in place of the balance, no writes, under
// its own marks ("ZTMINBL1" .. "ZTMINEND"). It is written whole at each
// change and at the stop; the clean-stop flag means as above that ZT.xml
// holds the minimums, which then take its place at the next start.

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"
#include "service/accounts/Journals.h"

struct SZtBalance {
    int32_t m_UserId = 0;
    double m_Balance = 0;
};

// Records on their way into a day file that had m_Offset bytes before them.
struct SZtPendingWrite {
    CQelString m_File;
    int64_t m_Offset = 0;
    std::vector<CJournals::CJournal::Rec> m_Records;
};

struct SZtBalanceCheckpoint {
    bool m_CleanStop = false;
    std::vector<SZtBalance> m_Balances;
    std::vector<SZtPendingWrite> m_Writes;
};

// The file's path: "<program folder>/Journals/Balances.ztb".
CQelString ZtBalanceCheckpointPath();
// Saves whole; false when it could not be written (the old file stays).
bool ZtSaveBalanceCheckpoint(bool cleanStop, const std::vector<SZtBalance>& balances,
                             const std::vector<const SZtPendingWrite*>& writes);
// False when there is no file or it is not whole (its reason in error).
bool ZtLoadBalanceCheckpoint(SZtBalanceCheckpoint* checkpoint, CQelString* error);
// Writes again what an interrupted write left out of its day file: a write
// is done when the file holds offset + 32 x records bytes; otherwise a torn
// tail past the offset is cut and the records are appended. Answers how
// many records were written again (-1 when a file could not be written).
int32_t ZtRedoPendingWrite(const SZtPendingWrite& write);

// The minimum balances file: "<program folder>/Journals/MinimumBalances.ztb".
// Each SZtBalance there carries a minimum balance in m_Balance.
CQelString ZtMinimumBalancesPath();
bool ZtSaveMinimumBalances(bool cleanStop, const std::vector<SZtBalance>& minimums);
// False when there is no file or it is not whole (its reason in error).
bool ZtLoadMinimumBalances(bool* cleanStop, std::vector<SZtBalance>* minimums, CQelString* error);
