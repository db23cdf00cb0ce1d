#include "service/accounts/UserAccounts.h"

#include <vector>

#include "foundation/core/QelWin32Locker.h"
#include "service/accounts/LogonIps.h"

CQelUnivHash_New<int32_t, CUserAccount*> m_UserAccounts{16};

namespace {
CQelUnivHash_New<int32_t, double> g_RestoredBalances{16}; // global lock
CQelUnivHash_New<int32_t, double> g_RestoredMinimums{16}; // global lock
uint64_t g_MinimumChanges = 0;                            // global lock

CUserAccount* Account(int32_t id) {
    CUserAccount* account = nullptr;
    return m_UserAccounts.Find(id, &account) == 0 ? account : nullptr;
}
} // namespace

const CUserAccount* FindUserAccount(int32_t id) {
    return Account(id);
}

bool AddNewUser(int32_t id, double balance, double minimumBalance) {
    CQelWin32Locker locker(g_QelGlobalLock, "AddNewUser()");
    locker.Lock(-1);
    bool added = false;
    if (!Account(id)) {
        double restored = 0;
        if (g_RestoredBalances.Remove(id, &restored) == 0)
            balance = restored;
        if (g_RestoredMinimums.Remove(id, &restored) == 0)
            minimumBalance = restored;
        auto* account = new (std::nothrow) CUserAccount{id, balance, minimumBalance, -1};
        if (account && m_UserAccounts.Add(id, account) == 0)
            added = true;
        else
            delete account;
    }
    locker.UnLock();
    return added;
}

bool SetIdleTimeout(int32_t id, int32_t milliseconds) {
    CUserAccount* account = Account(id);
    if (!account)
        return false;
    account->m_IdleTimeout = milliseconds;
    return true;
}

bool GetBalance(int32_t id, double* balance, double* minimumBalance) {
    CQelWin32Locker locker(g_QelGlobalLock, "GetBalance()");
    locker.Lock(-1);
    const CUserAccount* account = Account(id);
    if (account) {
        if (balance)
            *balance = account->m_Balance;
        if (minimumBalance)
            *minimumBalance = account->m_MinimumBalance;
    }
    locker.UnLock();
    return account != nullptr;
}

bool AddBalance(int32_t id, double amount) {
    CQelWin32Locker locker(g_QelGlobalLock, "AddBalance()");
    locker.Lock(-1);
    CUserAccount* account = Account(id);
    bool result = false;
    if (account) {
        account->m_Balance += amount;
        result = account->m_Balance >= account->m_MinimumBalance;
        if (!result)
            LogoutUserById(id);
    }
    locker.UnLock();
    return result;
}

bool SetMinimumBalance(int32_t id, double minimumBalance) {
    CUserAccount* account = Account(id);
    if (!account)
        return false;
    account->m_MinimumBalance = minimumBalance;
    g_MinimumChanges++;
    if (minimumBalance > account->m_Balance) {
        LogoutUserById(id);
        return false;
    }
    return true;
}

bool RemoveUser(int32_t id) {
    CQelWin32Locker locker(g_QelGlobalLock, "RemoveUser()");
    locker.Lock(-1);
    CUserAccount* account = nullptr;
    const bool found = m_UserAccounts.Remove(id, &account) == 0;
    if (found) {
        LogoutUserById(id);
        delete account;
    }
    locker.UnLock();
    return found;
}

void RemoveAllUsers() {
    CQelWin32Locker locker(g_QelGlobalLock, "RemoveAllUsers()");
    locker.Lock(-1);
    // the ids first: removing must not disturb the walk of the table
    std::vector<int32_t> ids;
    ids.reserve(size_t(m_UserAccounts.GetCount()) + 1);
    for (auto it = m_UserAccounts.Begin(); it.IsValid(); ++it)
        ids.push_back(it.Key());
    for (int32_t id : ids)
        RemoveUser(id);
    g_RestoredBalances.RemoveAll();
    g_RestoredMinimums.RemoveAll();
    locker.UnLock();
}

void ZtRestoreBalance(int32_t id, double balance) {
    if (double* b = g_RestoredBalances.Lookup(id))
        *b = balance;
    else
        g_RestoredBalances.Add(id, balance);
}

int32_t ZtRestoredBalanceCount() {
    return int32_t(g_RestoredBalances.GetCount());
}

void ZtForEachRestoredBalance(const std::function<void(int32_t id, double balance)>& take) {
    for (auto it = g_RestoredBalances.Begin(); it.IsValid(); ++it)
        take(it.Key(), it.Value());
}

void ZtRestoreMinimumBalance(int32_t id, double minimum) {
    if (double* m = g_RestoredMinimums.Lookup(id))
        *m = minimum;
    else
        g_RestoredMinimums.Add(id, minimum);
}

int32_t ZtRestoredMinimumCount() {
    return int32_t(g_RestoredMinimums.GetCount());
}

void ZtForEachRestoredMinimum(const std::function<void(int32_t id, double minimum)>& take) {
    for (auto it = g_RestoredMinimums.Begin(); it.IsValid(); ++it)
        take(it.Key(), it.Value());
}

uint64_t ZtMinimumBalanceChanges() {
    return g_MinimumChanges;
}
