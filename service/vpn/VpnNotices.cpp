#include "service/vpn/VpnNotices.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/QelLogging.h"
#include "foundation/crypto/Wipe.h"
#include "service/vpn/VpnLink.h"
#include "service/vpn/VpnServices.h"
#include "service/vpn/core/VpnRecord.h"

void VpnAppendNotice(std::string& queue, int32_t id, uint32_t ip, bool loggedIn) {
    char item[kVpnNoticeItemSize];
    std::memcpy(item, &id, 4);
    std::memcpy(item + 4, &ip, 4);
    item[8] = loggedIn ? 1 : 0;
    queue.append(item, sizeof item);
}

std::vector<SVpnNoticeItem> VpnNoticeItems(const std::string& queue) {
    std::vector<SVpnNoticeItem> items;
    for (size_t at = 0; at + kVpnNoticeItemSize <= queue.size(); at += kVpnNoticeItemSize) {
        SVpnNoticeItem item;
        std::memcpy(&item.m_Id, queue.data() + at, 4);
        std::memcpy(&item.m_Ip, queue.data() + at + 4, 4);
        item.m_LoggedIn = queue[at + 8] != 0;
        items.push_back(item);
    }
    return items;
}

SVpnNoticeEntry::~SVpnNoticeEntry() {
    QelWipe(m_PairKey, sizeof m_PairKey);
    QelWipe(m_NextPairKey, sizeof m_NextPairKey);
}

namespace {

size_t RangeBytes(const SVpnNoticeEntry& entry) {
    if (!entry.m_LoggedIn)
        return 0;
    const size_t whole = entry.m_Ranges.size() / 8 * 8;
    return whole >= 256 ? kVpnNoticeMostRanges * 8 : whole;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    VpnRecord::StoreBe32(b, v);
    out.insert(out.end(), b, b + 4);
}

} // namespace

size_t VpnNoticeEntrySize(const SVpnNoticeEntry& entry, bool rotation) {
    return 8 + (rotation ? 64 : 32) + 1 + std::min<size_t>(entry.m_Name.size(), 255) + 1 + RangeBytes(entry);
}

void VpnAppendNoticeEntry(std::vector<uint8_t>& body, const SVpnNoticeEntry& entry, bool rotation) {
    static const uint8_t kZeros[32] = {};
    PutBe32(body, uint32_t(entry.m_Id));
    PutBe32(body, entry.m_LoggedIn ? entry.m_Ip : 0);
    const uint8_t* key = entry.m_LoggedIn ? entry.m_PairKey : kZeros;
    body.insert(body.end(), key, key + 32);
    if (rotation) {
        const uint8_t* next = entry.m_LoggedIn ? entry.m_NextPairKey : kZeros;
        body.insert(body.end(), next, next + 32);
    }
    const size_t n = std::min<size_t>(entry.m_Name.size(), 255);
    body.push_back(uint8_t(n));
    body.insert(body.end(), entry.m_Name.begin(), entry.m_Name.begin() + std::ptrdiff_t(n));
    const size_t m = RangeBytes(entry);
    body.push_back(uint8_t(m));
    for (size_t at = 0; at < m; at += 4) {
        uint32_t v;
        std::memcpy(&v, entry.m_Ranges.data() + at, 4);
        PutBe32(body, v);
    }
}

// --- the link's side ------------------------------------------------------------

void CPrimaryVpn::QueueLoginNotice(int32_t id, uint32_t ip, bool loggedIn, int32_t target) {
    {
        CVpnHold hold(m_pLock);
        VpnAppendNotice(target == -1 ? m_GeneralNotices : m_NoticesById[target], id, ip, loggedIn);
    }
    m_Timers[eNoticeTimer].SetTimer(1, 2);
}

void CPrimaryVpn::SendLoginNotify() {
    std::string general;
    std::vector<int32_t> targets;
    std::map<int32_t, std::string> own;
    {
        CVpnHold hold(m_pLock);
        general.swap(m_GeneralNotices);
        for (const auto& [id, ip] : m_Ids)
            targets.push_back(id);
        for (auto& [id, queue] : m_NoticesById) {
            own[id].swap(queue);
        }
    }
    const std::vector<SVpnNoticeItem> generalItems = VpnNoticeItems(general);
    std::vector<uint8_t> record;
    for (int32_t target : targets) {
        std::vector<SVpnNoticeItem> items = generalItems;
        const std::vector<SVpnNoticeItem> mine = VpnNoticeItems(own[target]);
        items.insert(items.end(), mine.begin(), mine.end());
        if (items.empty())
            continue;
        VpnKey session{};
        uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
        {
            CVpnHold hold(m_pLock);
            if (m_pSide)
                m_pSide->GetKeyNumbers(&keyNo, &maxKeyNo, &current);
            const std::map<int32_t, VpnKey>* table =
                current == keyNo ? &m_KeysA : (current == maxKeyNo ? &m_KeysB : nullptr);
            if (table) {
                auto it = table->find(target);
                if (it != table->end())
                    session = it->second;
            }
        }
        if (session == VpnKey{})
            continue; // no key yet: the items are lost to this target
        const bool rotation = keyNo != maxKeyNo;
        size_t next = 0;
        while (next < items.size()) {
            std::vector<uint8_t> body{keyNo, maxKeyNo, current};
            while (next < items.size()) {
                SVpnNoticeEntry entry;
                entry.m_Id = items[next].m_Id;
                entry.m_Ip = items[next].m_Ip;
                entry.m_LoggedIn = items[next].m_LoggedIn;
                {
                    CVpnHold hold(m_pLock);
                    if (m_pSide)
                        m_pSide->DescribeUser(target, entry.m_Id, entry.m_PairKey, entry.m_NextPairKey,
                                              entry.m_Name, entry.m_Ranges);
                }
                const size_t size = VpnNoticeEntrySize(entry, rotation);
                // an entry that would not fit ends the record; one alone always fits
                if (body.size() + size > kVpnNoticeBodyMost && body.size() > 3)
                    break;
                VpnAppendNoticeEntry(body, entry, rotation);
                next++;
            }
            record.assign(size_t(kVpnHeaderSize), 0);
            record.insert(record.end(), body.begin(), body.end());
            QelWipe(body.data(), body.size());
            VpnRecord r(record.data());
            r.Clear();
            r.SetKind(eVpnLoggedInUsers);
            r.SetKeyNo(current);
            r.SetMaxKeyNo(maxKeyNo);
            r.SetLength(int32_t(record.size() - size_t(kVpnHeaderSize)));
            r.SetSenderId(kVpnServerId);
            r.SetReceiverId(target);
            {
                CVpnHold hold(m_pLock);
                r.SetSalt(NextSalt());
            }
            SealVpnRecord(record.data(), record.data() + record.size(), session.data(), -1);
            Send(record.data(), record.data() + record.size(), true);
            QelWipe(record.data(), record.size());
        }
        QelWipe(session.data(), session.size());
    }
    CVpnHold hold(m_pLock);
    MarkRoundBytes();
}

// --- the key round on the link -----------------------------------------------------

void CPrimaryVpn::MarkRoundBytes() {
    uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
    if (m_pSide)
        m_pSide->GetKeyNumbers(&keyNo, &maxKeyNo, &current);
    if (keyNo == maxKeyNo || current != keyNo)
        return;
    m_Timers[eTxKeysTimer].SetTimer(m_nTxKeysWaitMicros, 2);
    m_nUnsentUpdate = int32_t(OutputWaiting());
}

void CPrimaryVpn::OnSentBytes(size_t n) {
    if (m_nUnsentUpdate <= 0)
        return;
    m_nUnsentUpdate -= int32_t(n);
    if (m_nUnsentUpdate <= 0)
        m_Timers[eTxKeysTimer].SetTimer(m_nTxKeysDoneMicros, 2);
}

void CPrimaryVpn::SendUpdateKeys() {
    constexpr size_t kBodyFull = 65500;
    std::vector<int32_t> users;
    {
        CVpnHold hold(m_pLock);
        for (const auto& [id, ip] : m_Ids)
            if (m_KeysA.count(id) && m_KeysB.count(id))
                users.push_back(id);
    }
    std::vector<uint8_t> record;
    for (int32_t x : users) {
        VpnKey keyA{};
        uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
        std::vector<uint8_t> body;
        std::vector<std::pair<int32_t, VpnKey>> pairs;
        {
            CVpnHold hold(m_pLock);
            auto a = m_KeysA.find(x);
            auto b = m_KeysB.find(x);
            if (a == m_KeysA.end() || b == m_KeysB.end())
                continue;
            keyA = a->second;
            if (m_pSide) {
                m_pSide->GetKeyNumbers(&keyNo, &maxKeyNo, &current);
                m_pSide->NextPairKeys(x, pairs);
            }
            uint8_t id[4];
            VpnRecord::StoreBe32(id, uint32_t(kVpnServerId));
            body.insert(body.end(), id, id + 4);
            body.insert(body.end(), b->second.begin(), b->second.end());
        }
        size_t next = 0;
        for (;;) {
            while (next < pairs.size() && body.size() < kBodyFull) {
                uint8_t id[4];
                VpnRecord::StoreBe32(id, uint32_t(pairs[next].first));
                body.insert(body.end(), id, id + 4);
                body.insert(body.end(), pairs[next].second.begin(), pairs[next].second.end());
                next++;
            }
            if (body.empty())
                break;
            record.assign(size_t(kVpnHeaderSize), 0);
            record.insert(record.end(), body.begin(), body.end());
            QelWipe(body.data(), body.size());
            body.clear();
            VpnRecord r(record.data());
            r.SetKind(eVpnUpdateKeys);
            r.SetKeyNo(keyNo);
            r.SetMaxKeyNo(maxKeyNo);
            r.SetSenderId(kVpnServerId);
            r.SetReceiverId(x);
            {
                CVpnHold hold(m_pLock);
                r.SetSalt(NextSalt());
            }
            SealVpnRecord(record.data(), record.data() + record.size(), keyA.data(), -1);
            Send(record.data(), record.data() + record.size(), true);
            QelWipe(record.data(), record.size());
            LogPrintf(nullptr, "CPrimaryVpn::SendUpdateKeys(): New keys to id=%d are sent\n", x);
            VpnLog("CPrimaryVpn::SendUpdateKeys(): New keys to id=%d are sent\n", x);
            if (next >= pairs.size())
                break;
        }
        for (auto& [id, key] : pairs)
            QelWipe(key.data(), key.size());
        QelWipe(keyA.data(), keyA.size());
    }
    CVpnHold hold(m_pLock);
    MarkRoundBytes();
}

void CPrimaryVpn::OnTxKeysDone() {
    LogPrintf(nullptr, "CPrimaryVpn::OnTxKeysDone()\n");
    VpnLog("CPrimaryVpn::OnTxKeysDone()\n");
    CVpnHold hold(m_pLock);
    m_nUnsentUpdate = 0;
    if (m_pSide)
        m_pSide->TxKeysDone();
}

void CPrimaryVpn::SendSetCurKeyNo(uint8_t first, uint8_t second) {
    LogPrintf(nullptr, "CPrimaryVpn::SendSetCurKeyNo(%d, %d) ...\n", int32_t(first), int32_t(second));
    VpnLog("CPrimaryVpn::SendSetCurKeyNo(%d, %d) ...\n", int32_t(first), int32_t(second));
    CVpnHold hold(m_pLock);
    uint8_t keyNo = 0, maxKeyNo = 0, current = 0;
    if (m_pSide)
        m_pSide->GetKeyNumbers(&keyNo, &maxKeyNo, &current);
    const std::map<int32_t, VpnKey>& table = keyNo == current ? m_KeysA : m_KeysB;
    for (const auto& [x, ip] : m_Ids) {
        auto k = table.find(x);
        if (k == table.end() || k->second == VpnKey{})
            continue;
        uint8_t buffer[kVpnHeaderSize + 2];
        VpnRecord r(buffer);
        r.Clear();
        r.SetKind(eVpnChangeKeys);
        r.SetKeyNo(current);
        r.SetMaxKeyNo(maxKeyNo);
        r.SetSenderId(kVpnServerId);
        r.SetReceiverId(x);
        r.SetSalt(NextSalt());
        buffer[kVpnHeaderSize] = first;
        buffer[kVpnHeaderSize + 1] = second;
        SealVpnRecord(buffer, buffer + sizeof buffer, k->second.data(), -1);
        Send(buffer, buffer + sizeof buffer, true);
        LogPrintf(nullptr, "CPrimaryVpn::SendSetCurKeyNo(%d, %d) for id=%d\n", int32_t(first),
                  int32_t(second), x);
        VpnLog("CPrimaryVpn::SendSetCurKeyNo() for id=%d\n", x);
    }
}
