#include "service/vpn/core/VpnLogin.h"

#include <cstring>
#include <ctime>

#include "foundation/crypto/Wipe.h"
#include "service/vpn/core/VpnRecord.h"

CVpnLoginBlock::~CVpnLoginBlock() {
    QelWipe(m_SessionKey, sizeof m_SessionKey);
    QelWipe(m_Password.data(), m_Password.size());
}

std::vector<uint8_t> CVpnLoginBlock::Encode() const {
    const std::string login = m_Login.substr(0, 255), password = m_Password.substr(0, 255);
    std::string ranges = m_Ranges.substr(0, m_Ranges.find('\0'));
    ranges.resize(std::min(ranges.size(), size_t(kVpnRangesMost)));
    std::vector<uint8_t> out;
    out.reserve(42 + login.size() + password.size() + ranges.size() + 1);
    out.insert(out.end(), m_Challenge, m_Challenge + 4);
    out.insert(out.end(), m_SessionKey, m_SessionKey + 32);
    out.push_back(uint8_t(login.size()));
    out.insert(out.end(), login.begin(), login.end());
    out.push_back(uint8_t(password.size()));
    out.insert(out.end(), password.begin(), password.end());
    uint8_t flags[4];
    VpnRecord::StoreBe32(flags, m_Flags);
    out.insert(out.end(), flags, flags + 4);
    out.insert(out.end(), ranges.begin(), ranges.end());
    out.push_back(0);
    return out;
}

CVpnLoginBlock::EParse CVpnLoginBlock::Decode(const uint8_t* data, size_t size) {
    if (size < size_t(kVpnLoginMinPlain))
        return eShort;
    memcpy(m_Challenge, data, 4);
    memcpy(m_SessionKey, data + 4, 32);
    if (size == size_t(kVpnLoginMinPlain))
        return eIncomplete;
    size_t at = 36;
    const size_t l = data[at++];
    if (at + l + 1 > size)
        return eIncomplete;
    m_Login.assign(reinterpret_cast<const char*>(data + at), l);
    at += l;
    const size_t p = data[at++];
    if (at + p + 4 > size)
        return eIncomplete;
    m_Password.assign(reinterpret_cast<const char*>(data + at), p);
    at += p;
    m_Flags = VpnRecord::LoadBe32(data + at);
    at += 4;
    // the ranges text ends at its zero byte, or with the block
    const size_t most = std::min(size - at, size_t(kVpnRangesMost) + 1);
    const auto* r = reinterpret_cast<const char*>(data + at);
    m_Ranges.assign(r, strnlen(r, most));
    if (m_Ranges.size() > size_t(kVpnRangesMost))
        m_Ranges.resize(kVpnRangesMost);
    return eWhole;
}

std::vector<uint8_t> VpnEncipherLogin(const CVpnRsaKeys& serverKey, const CVpnLoginBlock& block) {
    std::vector<uint8_t> plain = block.Encode();
    LongInt2 cipher(1);
    int32_t n = serverKey.m_N.RsaEncrypt(serverKey.m_E, plain.data(), int32_t(plain.size()), cipher,
                                         uint32_t(time(nullptr)));
    QelWipe(plain.data(), plain.size());
    if (n <= 0)
        return {};
    return std::vector<uint8_t>(cipher.GetData(), cipher.GetData() + n);
}

bool VpnDecipherLogin(const CVpnRsaKeys& keys, const uint8_t* payload, size_t size, CVpnLoginBlock& block,
                      CVpnLoginBlock::EParse* parse) {
    if (!keys.IsComplete() || size > size_t(kVpnMaxPayload))
        return false;
    LongInt2 plain(1);
    int32_t n = keys.m_N.RsaDecrypt(keys.m_D, payload, int32_t(size), plain, nullptr);
    if (n < kVpnLoginMinPlain)
        return false;
    CVpnLoginBlock::EParse p = block.Decode(plain.GetData(), size_t(n));
    if (parse)
        *parse = p;
    return true;
}

CVpnLoginResult::~CVpnLoginResult() {
    QelWipe(m_NextKey, sizeof m_NextKey);
}

void CVpnLoginResult::Encode(uint8_t out[kVpnLoginResultSize]) const {
    out[0] = m_KeyNo;
    out[1] = m_MaxKeyNo;
    out[2] = m_CurrentKeyNo;
    VpnRecord::StoreBe32(out + 3, uint32_t(m_Id));
    VpnRecord::StoreBe32(out + 7, uint32_t(m_ServerId));
    VpnRecord::StoreBe32(out + 11, m_Address);
    VpnRecord::StoreBe32(out + 15, m_Code);
    memcpy(out + 19, m_NextKey, 32);
    VpnRecord::StoreBe32(out + 51, 0);
}

bool CVpnLoginResult::Decode(const uint8_t* data, size_t size, bool* hasNextKey) {
    if (size < size_t(kVpnLoginResultMin))
        return false;
    m_KeyNo = data[0];
    m_MaxKeyNo = data[1];
    m_CurrentKeyNo = data[2];
    m_Id = int32_t(VpnRecord::LoadBe32(data + 3));
    m_ServerId = int32_t(VpnRecord::LoadBe32(data + 7));
    m_Address = VpnRecord::LoadBe32(data + 11);
    m_Code = VpnRecord::LoadBe32(data + 15);
    const bool whole = size >= size_t(kVpnLoginResultSize);
    if (whole)
        memcpy(m_NextKey, data + 19, 32);
    if (hasNextKey)
        *hasNextKey = whole;
    return true;
}
