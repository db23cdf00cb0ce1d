#include "service/engine/core/Journals.h"

#include "service/config/ConfigHooks.h"

namespace {
IZeJournals* g_pJournals = nullptr;
}

IZeJournals* ZeJournals() {
    return g_pJournals;
}

void ZeSetJournals(IZeJournals* journals) {
    g_pJournals = journals;
}

int32_t ZeUserOfAddress(uint32_t address) {
    IZtAccounts* accounts = ZtConfigHooks().m_pAccounts;
    return accounts ? accounts->TryToAutoLoginByIp(address) : -1;
}

void ZeCharge(const CQelString& name, int32_t userId, uint32_t address, uint32_t first, uint32_t second,
              uint8_t direction) {
    if (g_pJournals)
        g_pJournals->Add(name, userId, address, first, second, direction);
}
