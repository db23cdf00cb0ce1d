// Users of the configuration: logins and ids, fixed addresses and their miss
// table, logon and VPN checks, salted password digests, batch balances and
// the tariffs of billing schemes.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelEncoding.h"
#include "foundation/core/QelIp.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/QelGostCipher.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/RuleTable.h"
#include "service/config/TrString.h"

namespace {

constexpr int32_t kSaltBytes = 8;
constexpr int32_t kDigestBytes = 32;
constexpr int32_t kMissLimit = 2040;

// The inverse of QelBytesToHex: the text's bytes, last byte first; false
// when it is not exactly count bytes of hexadecimal digits.
bool HexToBytes(const CQelString& text, uint8_t* out, int32_t count) {
    if (text.Length() != 2 * count)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        int hi = QelHexDigitValue(uint8_t(text[2 * i])), lo = QelHexDigitValue(uint8_t(text[2 * i + 1]));
        if (hi < 0 || lo < 0)
            return false;
        out[count - 1 - i] = uint8_t(hi * 16 + lo);
    }
    return true;
}

CQelString Digest(const CQelString& password, const uint8_t salt[kSaltBytes]) {
    uint8_t digest[kDigestBytes];
    g_QelGostCipher.Hash(nullptr, password.CStr(), uint64_t(password.Length()), salt, digest, kDigestBytes);
    return QelBytesToHex(digest, kDigestBytes);
}

} // namespace

CQelString CConfig::GetUserName(int32_t userId) {
    CQelString login;
    if (m_pTables->m_IdToLogin.Find(userId, &login) == 0)
        return login;
    return CQelString::Format("Unknown user Id=%d", userId);
}

bool CConfig::FindUserLogin(int32_t userId, CQelString* login) {
    return m_pTables->m_IdToLogin.Find(userId, login) == 0;
}

CQelString GetUserName(int32_t userId) {
    if (!g_pConfig)
        return CQelString::Format("Unknown user Id=%d", userId);
    return g_pConfig->GetUserName(userId);
}

int32_t CConfig::GetUserIdByLogin(const CQelString& login) {
    int32_t id = -1;
    return m_pTables->m_LoginToId.Find(login, &id) == 0 ? id : -1;
}

CQelXmlNode CConfig::FindUserByLogin(const CQelString& login) {
    return Section(m_Names.UsersLists).FindChildByAttribute(m_Names.User, m_Names.User_Login, login);
}

int32_t CConfig::FindUserByFixedIp(uint32_t ip) {
    if (m_FixedIpMisses.Find(ip) == 0)
        return -1;
    const CXmlNames& n = m_Names;
    CQelXmlNode users = Section(n.UsersLists);
    for (CQelXmlNode u = users.FindChild(n.User); !u.IsNull(); u = u.NextWithSameName()) {
        CQelString disabled = u.GetAttribute(n.User_Disabled);
        if (disabled.Length() != 0 && disabled != n.False)
            continue;
        bool has = false;
        CQelString list = u.GetAttribute(n.User_FixedIp, &has);
        if (has && IsIpInList(ip, list, false))
            return ZtReadInt(u.GetAttribute(n.User_Id), -1);
    }
    if (m_FixedIpMissCount > kMissLimit) {
        m_FixedIpMisses.RemoveAll(2048);
        m_FixedIpMissCount = 0;
    }
    if (m_FixedIpMisses.Add(ip, 1, 0) == 0)
        ++m_FixedIpMissCount;
    return -1;
}

bool CConfig::MayBeFixedIp(uint32_t ip) const {
    std::shared_ptr<const CRuleTable> table = RuleTable();
    return !table || table->MayBeFixedAddress(ip);
}

void CConfig::FixedAddressesOf(int32_t userId, std::vector<uint32_t>& out) {
    const CXmlNames& n = m_Names;
    CQelXmlNode users = Section(n.UsersLists);
    for (CQelXmlNode u = users.FindChild(n.User); !u.IsNull(); u = u.NextWithSameName()) {
        CQelString disabled = u.GetAttribute(n.User_Disabled);
        if ((disabled.Length() != 0 && disabled != n.False) ||
            ZtReadInt(u.GetAttribute(n.User_Id), -1) != userId)
            continue;
        bool has = false;
        CQelString list = u.GetAttribute(n.User_FixedIp, &has);
        CConfigTables::SIpList* const* found = has ? m_pTables->m_IpLists.Lookup(list) : nullptr;
        if (found)
            SingleAddressesOf(**found, out);
    }
}

void CConfig::SingleAddressesOf(CConfigTables::SIpList& list, std::vector<uint32_t>& out) {
    using IpList = CConfigTables::SIpList;
    const CXmlNames& n = m_Names;
    if (list.m_Evaluating)
        return;
    auto add = [&out](const CQelString& text) {
        uint32_t ip = 0;
        if (QelParseIp(text, ip) == 0 && std::find(out.begin(), out.end(), ip) == out.end())
            out.push_back(ip);
    };
    for (const IpList::SItem& item : list.m_Items) {
        const CQelXmlNode& node = item.m_Node;
        switch (item.m_Kind) {
        case IpList::eIp:
            add(node.GetAttribute(n.IpList_Ip_value));
            break;
        case IpList::eName:
            for (CQelXmlNode r = node.FindChild(n.IpList_Name_Ip); !r.IsNull(); r = r.NextWithSameName())
                add(r.GetAttribute(n.IpList_Name_Ip_value));
            break;
        case IpList::eList: {
            IpList* const* target = m_pTables->m_IpLists.Lookup(node.GetAttribute(n.IpList_List_value));
            if (!target)
                break;
            list.m_Evaluating = true;
            SingleAddressesOf(**target, out);
            list.m_Evaluating = false;
            break;
        }
        default: // ranges and masks name no single address; the gateway's own are no user's
            break;
        }
    }
}

void CConfig::UncacheFixedIp(uint32_t ip, bool all) {
    if (all) {
        m_FixedIpMisses.RemoveAll(2048);
        m_FixedIpMissCount = 0;
        return;
    }
    if (m_FixedIpMisses.Remove(ip) == 0)
        --m_FixedIpMissCount;
}

bool CConfig::CheckPassword(const CQelXmlNode& user, const CQelString& password) {
    const CXmlNames& n = m_Names;
    if (user.IsNull() || user.GetName() != n.User)
        return false;
    CQelString type = user.GetAttribute(n.User_PassHashType);
    if (type.Length() == 0)
        return user.GetAttribute(n.User_Password) == password;
    if (type != n.User_GBM1)
        return false;
    uint8_t salt[kSaltBytes];
    if (!HexToBytes(user.GetAttribute(n.User_PassSalt), salt, kSaltBytes))
        return false;
    return Digest(password, salt) == user.GetAttribute(n.User_Password);
}

void CConfig::HashUserPassword(CQelXmlNode& user) {
    const CXmlNames& n = m_Names;
    if (user.IsNull() || user.GetName() != n.User || user.GetAttribute(n.User_PassHashType).Length() != 0)
        return;
    uint8_t salt[kSaltBytes];
    do {
        QelGenRandom(salt, kSaltBytes);
    } while (std::memcmp(salt, "\0\0\0\0\0\0\0\0", kSaltBytes) == 0);
    CQelString digest = Digest(user.GetAttribute(n.User_Password), salt);
    user.SetAttribute(n.User_PassSalt, QelBytesToHex(salt, kSaltBytes));
    user.SetAttribute(n.User_PassHashType, n.User_GBM1);
    user.SetAttribute(n.User_Password, digest);
}

int32_t CheckUserLogin(const CQelString& login, const CQelString& password, uint32_t ip, int32_t* userId,
                       bool secure, CQelString* text) {
    auto refuse = [&](const CQelString& reason) {
        if (text)
            *text = reason;
        return -1;
    };
    if (userId)
        *userId = -1;
    if (!g_pConfig)
        return refuse(
            ZtTrFormat(kZtConfigModule, "User with login %S is not found in the config file", login));
    CConfig& c = *g_pConfig;
    const CXmlNames& n = c.Names();
    CQelXmlNode user = c.FindUserByLogin(login);
    if (user.IsNull())
        return refuse(
            ZtTrFormat(kZtConfigModule, "User with login %S is not found in the config file", login));
    if (!c.CheckPassword(user, password))
        return refuse(ZtTrFormat(kZtConfigModule, "The password does not match for login %S", login));
    int32_t id = ZtReadInt(user.GetAttribute(n.User_Id), -1);
    if (userId)
        *userId = id;
    if (user.GetAttribute(n.User_Disabled) == n.True)
        return refuse(ZtTrFormat(kZtConfigModule, "Account %S is disabled", login));
    if (!secure && user.GetAttribute(n.User_SecureLoginOnly) == n.True)
        return refuse(ZtTrFormat(kZtConfigModule, "Account %S is configured for secure login only", login));
    bool has = false;
    CQelString allowed = user.GetAttribute(n.User_AllowedIp, &has);
    if (!has || c.IsIpInList(ip, allowed, true))
        return id;
    return refuse(ZtTrFormat(kZtConfigModule, "IP address %I is not in allowed IPs for login %S", ip, login));
}

// A disabled account opens no VPN session either.
uint32_t CConfig::CheckVpnUser(const CQelString& login, const CQelString& password, int32_t* userId,
                               bool* secondary) {
    const CXmlNames& n = m_Names;
    CQelXmlNode user = FindUserByLogin(login);
    if (user.IsNull() || !CheckPassword(user, password) || user.GetAttribute(n.User_Disabled) == n.True)
        return 0;
    int32_t id = ZtReadInt(user.GetAttribute(n.User_Id), -1);
    uint32_t address = 0;
    if (QelParseIp(user.GetAttribute(n.User_VpnUserIp), address) != 0)
        address = 0;
    uint32_t lowest = 0, highest = 0xFFFFFFFF;
    if (IZtVpnNetwork* vpn = ZtConfigHooks().m_pVpnNetwork)
        vpn->GetRange(lowest, highest);
    if (address < lowest || address > highest)
        return 0xFFFFFFFF;
    if (address != 0) {
        if (userId)
            *userId = id;
        if (secondary)
            *secondary = user.GetAttribute(n.User_SecondaryVpnServer) == n.True;
    }
    return address;
}

int32_t CConfig::SetBatchBalances() {
    const CXmlNames& n = m_Names;
    IZtAccounts* accounts = ZtConfigHooks().m_pAccounts;
    int32_t count = 0;
    CQelXmlNode users = Section(n.UsersLists);
    for (CQelXmlNode u = users.FindChild(n.User); accounts && !u.IsNull(); u = u.NextWithSameName()) {
        int32_t id = ZtReadInt(u.GetAttribute(n.User_Id), -1);
        bool ok = false;
        double value = ZtReadDouble(u.GetAttribute(n.User_BatchSetBalanceValue), 0, &ok);
        double balance = 0;
        if (id == -1 || !ok || !accounts->GetBalance(id, &balance, nullptr))
            continue;
        if (accounts->AddBalance(id, value - balance))
            ++count;
    }
    return count;
}

namespace {

// "d[.m[.y]]" at p; missing fields keep the values given.
bool ReadDate(const std::string& s, size_t& p, int& day, int& month, int& year, bool& partial) {
    auto number = [&](int& out) {
        size_t start = p;
        long v = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9' && v < 100000)
            v = v * 10 + (s[p++] - '0');
        if (p == start)
            return false;
        out = int(v);
        return true;
    };
    while (p < s.size() && s[p] == ' ')
        ++p;
    if (!number(day))
        return false;
    partial = true;
    if (p < s.size() && s[p] == '.') {
        ++p;
        if (number(month)) {
            if (p < s.size() && s[p] == '.') {
                ++p;
                if (number(year))
                    partial = false;
            }
        }
    }
    while (p < s.size() && s[p] == ' ')
        ++p;
    return true;
}

// "h:m:s" at p, as far as it goes.
void ReadTime(const std::string& s, size_t& p, int parts[3]) {
    for (int i = 0; i < 3; ++i) {
        while (p < s.size() && s[p] == ' ')
            ++p;
        size_t start = p;
        long v = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9' && v < 100000)
            v = v * 10 + (s[p++] - '0');
        if (p == start)
            return;
        parts[i] = int(v);
        if (p >= s.size() || s[p] != ':')
            return;
        ++p;
    }
}

int64_t LocalInstant(int year, int month, int day, const int hms[3]) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hms[0];
    t.tm_min = hms[1];
    t.tm_sec = hms[2];
    t.tm_isdst = -1;
    return QelMakeLocalTime(&t);
}

} // namespace

bool CConfig::GetTrafficCost(const CQelString& scheme, int64_t time, int64_t& nextChange, double* in,
                             double* out) {
    const CXmlNames& n = m_Names;
    if (in)
        *in = 0;
    if (out)
        *out = 0;
    CQelXmlNode entry =
        Section(n.TrafficCost).FindChildByAttribute(n.TrafficCost_Entry, n.TrafficCost_Entry_Name, scheme);
    if (entry.IsNull())
        return false;
    QelLocalTimeRec now;
    if (!now.Set(time))
        return true;
    const int curYear = now.m_Tm.tm_year + 1900, curMonth = now.m_Tm.tm_mon + 1, curDay = now.m_Tm.tm_mday;
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (CQelXmlNode item = entry.FindChild(n.TrafficCost_Item); !item.IsNull();
         item = item.NextWithSameName()) {
        std::string dates(item.GetAttribute(n.TrafficCost_Item_Dates).View());
        int d1 = curDay, m1 = curMonth, y1 = curYear, d2, m2, y2;
        if (dates.empty() || dates[0] < '0' || dates[0] > '9') {
            if (dates.find(kDays[now.m_Tm.tm_wday]) == std::string::npos)
                continue;
            d2 = d1, m2 = m1, y2 = y1;
        } else {
            size_t p = 0;
            bool partial1 = false, partial2 = false;
            ReadDate(dates, p, d1, m1, y1, partial1);
            d2 = d1, m2 = m1, y2 = y1;
            if (p < dates.size() && dates[p] == '-') {
                ++p;
                m2 = curMonth, y2 = curYear;
                if (!ReadDate(dates, p, d2, m2, y2, partial2))
                    d2 = d1;
            }
        }
        int from[3] = {0, 0, 0}, to[3] = {23, 59, 59};
        std::string times(item.GetAttribute(n.TrafficCost_Item_Times).View());
        size_t p = 0;
        ReadTime(times, p, from);
        while (p < times.size() && times[p] == ' ')
            ++p;
        if (p < times.size() && times[p] == '-') {
            ++p;
            ReadTime(times, p, to);
        }
        int64_t start = LocalInstant(y1, m1, d1, from);
        int64_t end = LocalInstant(y2, m2, d2, to);
        if (start < 0 || end < 0)
            continue;
        ++end;
        if (time >= start && time < end) {
            if (end < nextChange)
                nextChange = end;
            if (in)
                *in = ZtReadDouble(item.GetAttribute(n.TrafficCost_Item_In), 0);
            if (out)
                *out = ZtReadDouble(item.GetAttribute(n.TrafficCost_Item_Out), 0);
            break;
        }
        if (time < start && start < nextChange)
            nextChange = start;
    }
    return true;
}
