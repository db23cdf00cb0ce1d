#pragma once
// The user accounts: one in-memory account per configured user id with its
// money balance, the minimum balance below which the user may not be logged
// on, and its idle time-out. A user may hold logons only while balance >=
// minimum balance: a charge or a raised minimum that breaks the rule ends
// every logon of the user (LogonIps.h). Accounts are made by each apply of
// the configuration for ids not yet known (a balance is never reset by an
// apply) and removed only at service stop. Everything here is guarded by
// the global lock.

#include <cstdint>
#include <functional>

#include "foundation/core/QelUnivHash_New.h"

struct CUserAccount {
    int32_t m_UserId = 0;
    double m_Balance = 0;
    double m_MinimumBalance = 0;
    int32_t m_IdleTimeout = -1; // milliseconds; -1 (all bits set): never
};

extern CQelUnivHash_New<int32_t, CUserAccount*> m_UserAccounts;

// False when an account of that id exists already (nothing changes) or the
// table refused it.
bool AddNewUser(int32_t id, double balance, double minimumBalance);
// The caller holds the global lock. False without an account.
bool SetIdleTimeout(int32_t id, int32_t milliseconds);
// Copies the values to the pointers that are not null; false without an
// account (the outputs are then untouched).
bool GetBalance(int32_t id, double* balance, double* minimumBalance);
// Adds the amount (negative to charge); below the minimum the user's logons
// end and the answer is false (the new balance stays). False without an account.
bool AddBalance(int32_t id, double amount);
// The caller holds the global lock. A minimum above the balance ends the
// user's logons and answers false (the new minimum stays).
bool SetMinimumBalance(int32_t id, double minimumBalance);
// Ends the user's logons and frees the account; false when there was none.
bool RemoveUser(int32_t id);
void RemoveAllUsers();
// The account (global lock held); null when none.
const CUserAccount* FindUserAccount(int32_t id);

// Balances read at start from the balances file (BalanceCheckpoint.h): the
// account that AddNewUser makes for such an id starts with it in place of
// the configuration's. The caller holds the global lock; RemoveAllUsers
// forgets those not taken.
void ZtRestoreBalance(int32_t id, double balance);
int32_t ZtRestoredBalanceCount();
void ZtForEachRestoredBalance(const std::function<void(int32_t id, double balance)>& take);
// The same for minimum balances (the minimum balances file).
void ZtRestoreMinimumBalance(int32_t id, double minimum);
int32_t ZtRestoredMinimumCount();
void ZtForEachRestoredMinimum(const std::function<void(int32_t id, double minimum)>& take);
// How many times SetMinimumBalance changed an account (global lock held):
// the journals save the minimums when it moved.
uint64_t ZtMinimumBalanceChanges();
