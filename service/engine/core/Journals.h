#pragma once
// What the engine asks of the user accounts and their traffic journals:
// a journal's id by name, charging traffic to a journal, and noting that a
// user was active. The accounts subsystem installs its implementation at
// start-up; until then nothing is charged and journal ids are -1 (the
// driver's fast path then counts nothing). Called with the global lock held;
// the look-up of the user at an address needs none.

#include <cstdint>

#include "foundation/core/QelString.h"

class IZeJournals {
public:
    virtual ~IZeJournals() = default;
    // The journal's id, -1 when there is no such journal.
    virtual int32_t GetId(const CQelString& name) = 0;
    // Adds the two byte counts to the journal of that name ("Unknown": the
    // traffic of no rule's journal); direction 1 puts the first count in
    // the journal's first counter (received bytes), 0 swaps them.
    virtual void Add(const CQelString& name, int32_t userId, uint32_t address, uint32_t first,
                     uint32_t second, uint8_t direction) = 0;
    // The same by journal id (the driver's records), with the place that
    // charges for diagnostics.
    virtual void AddById(int32_t journalId, int32_t userId, uint32_t address, uint32_t first, uint32_t second,
                         uint8_t direction, const char* place, int32_t line) = 0;
    // The user was active (refreshes the idle time of the user's logons).
    virtual void UserIdActivity(int32_t userId) = 0;
};

// The installed journals (null: none); set and read under the global lock.
IZeJournals* ZeJournals();
void ZeSetJournals(IZeJournals* journals);
// The user logged on at the address (a fixed-address user is logged on now);
// -1 when none or without the accounts. Needs no lock (callers may hold it).
int32_t ZeUserOfAddress(uint32_t address);
// Charges the journal (nothing without journals).
void ZeCharge(const CQelString& name, int32_t userId, uint32_t address, uint32_t first, uint32_t second,
              uint8_t direction);
