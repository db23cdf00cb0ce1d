#include "driver/ZtBinding.h"

#include <cstdio>
#include <cstring>

#include "driver/ZtAdapter.h"
#include "driver/ZtDriver.h"
#include "platform/NetNamespace.h"

namespace {

std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A stable, locally administered MAC address for a virtual adapter.
void VirtualMac(const std::string& name, uint8_t mac[6]) {
    uint32_t h = ZtRotateXorHash(name.data(), name.size());
    mac[0] = 0x02, mac[1] = 0x5A;
    memcpy(mac + 2, &h, 4);
}

constexpr uint32_t kUpperMtuLimit = 1500;

thread_local CZtSendRound* t_Round = nullptr;
thread_local bool t_Deferred = false;

} // namespace

void CZtSendRound::Attach() {
    t_Round = this;
}

void CZtSendRound::Detach() {
    if (t_Round == this)
        t_Round = nullptr;
}

void CZtSendRound::Queue(CZtBinding& binding, const uint8_t* frame, uint32_t length) {
    for (auto& [b, batch] : m_Batches) {
        if (b == &binding) {
            batch->Queue(binding.LowerFd(), frame, length);
            return;
        }
    }
    m_Batches.emplace_back(&binding, std::make_unique<CPlatformPacketBatch>());
    m_Batches.back().second->Queue(binding.LowerFd(), frame, length);
}

void CZtSendRound::Flush() {
    for (auto& [b, batch] : m_Batches)
        b->CountRefused(batch->Flush(b->LowerFd()));
}

CZtBinding::CZtBinding(CZtDriver& driver, const CZtBindingEntry& entry) : m_Driver(driver), m_Entry(entry) {}

CZtBinding::~CZtBinding() {
    Close();
}

bool CZtBinding::Open(int hostNs, int lowerNs, bool persist, std::string* error) {
    m_HostNs = hostNs;
    m_LowerNs = lowerNs;
    if (m_Entry.IsVirtual()) {
        VirtualMac(m_Entry.m_Tap, m_LowerState.m_Mac);
        m_LowerState.m_Mtu = kUpperMtuLimit;
        m_LowerState.m_LowerUp = true;
    } else {
        if (PlatformLinkQuery(m_Entry.m_Lower, m_LowerState, error)) {
            m_WasUp = m_LowerState.m_AdminUp;
            if (!PlatformLinkMoveToNetns(m_Entry.m_Lower, lowerNs, error))
                return false;
        } else {
            // Left in the driver's namespace by an earlier run: taken over,
            // and brought up when given back.
            CPlatformNetnsScope inLower(lowerNs);
            std::string why;
            if (!persist || !inLower.IsOk() || !PlatformLinkQuery(m_Entry.m_Lower, m_LowerState, &why))
                return false;
            m_WasUp = true;
            m_Adopted = true;
        }
        m_Moved = true;
        CPlatformNetnsScope inLower(lowerNs);
        if (!inLower.IsOk()) {
            *error = "cannot enter the daemon's network namespace";
            return false;
        }
        PlatformLinkDisableIpv6(m_Entry.m_Lower);
        if (!PlatformLinkSetUp(m_Entry.m_Lower, true, error) ||
            !PlatformLinkQuery(m_Entry.m_Lower, m_LowerState, error))
            return false;
        PlatformLinkDisableMergingOffloads(m_Entry.m_Lower);
        m_Lower = std::make_unique<CPlatformPacketSocket>();
        if (!m_Lower->Open(m_LowerState.m_Index, error))
            return false;
    }
    uint32_t mtu = std::min(m_LowerState.m_Mtu ? m_LowerState.m_Mtu : kUpperMtuLimit, kUpperMtuLimit);
    if (!m_Tap.Open(m_Entry.m_Tap, m_LowerState.m_Mac, mtu, error, persist))
        return false;
    std::u16string device = m_Entry.IsVirtual() ? u"virtual:" + Widen(m_Entry.m_Tap) : Widen(m_Entry.m_Lower);
    m_Adapter = m_Driver.BindAdapter(device, Widen(m_Entry.m_Tap), ZT_MEDIUM_802_3, this);
    if (!m_Adapter) {
        *error = "the driver could not register " + m_Entry.m_Lower;
        return false;
    }
    m_Driver.SetPermanentMac(m_Adapter, m_LowerState.m_Mac);
    LearnLowerState(m_LowerState);
    if (!m_Entry.IsVirtual()) {
        CPlatformNetnsScope inLower(lowerNs);
        m_Driver.SetLinkSpeed(m_Adapter, PlatformLinkSpeedMbps(m_Entry.m_Lower) * 10000);
    }
    return true;
}

void CZtBinding::LearnLowerState(const PlatformLinkState& state) {
    m_Driver.SetCurrentMac(m_Adapter, state.m_Mac);
    uint32_t shown = m_Driver.SetMaxFrameSize(m_Adapter, state.m_Mtu ? state.m_Mtu : kUpperMtuLimit);
    m_Tap.SetMac(state.m_Mac);
    m_Tap.SetMtu(shown);
    m_Driver.IndicateStatus(m_Adapter, state.m_LowerUp ? ZT_STATUS_MEDIA_CONNECT : ZT_STATUS_MEDIA_DISCONNECT,
                            nullptr, 0);
}

void CZtBinding::OnLinkChange(const PlatformLinkState& state) {
    if (!m_Adapter || m_Entry.IsVirtual() || state.m_Index != m_LowerState.m_Index)
        return;
    bool macChanged = memcmp(state.m_Mac, m_LowerState.m_Mac, 6) != 0;
    bool changed =
        macChanged || state.m_Mtu != m_LowerState.m_Mtu || state.m_LowerUp != m_LowerState.m_LowerUp;
    if (!changed)
        return;
    PlatformLinkState next = state;
    if (!next.m_Mtu)
        next.m_Mtu = m_LowerState.m_Mtu;
    m_LowerState = next;
    LearnLowerState(next);
}

void CZtBinding::Close(bool giveBack) {
    if (m_Adapter) {
        m_Driver.UnbindAdapter(m_Adapter);
        m_Adapter = nullptr;
    }
    if (giveBack)
        m_Tap.Remove();
    else
        m_Tap.Close();
    if (m_Lower)
        m_Lower->Close();
    m_Lower.reset();
    if (!giveBack)
        m_Moved = false; // stays where it is, out of the host's sight
    if (m_Moved) {
        std::string error;
        {
            CPlatformNetnsScope inLower(m_LowerNs);
            PlatformLinkSetUp(m_Entry.m_Lower, false, nullptr);
            if (!PlatformLinkMoveToNetns(m_Entry.m_Lower, m_HostNs, &error))
                fprintf(stderr, "zeltrane: cannot give %s back: %s\n", m_Entry.m_Lower.c_str(),
                        error.c_str());
        }
        if (m_WasUp)
            PlatformLinkSetUp(m_Entry.m_Lower, true, nullptr);
        m_Moved = false;
    }
}

void CZtBinding::CountRefused(uint64_t frames) {
    if (frames && m_Adapter)
        m_Driver.DropFrame(m_Adapter->m_pBind, eDropSendRefused, frames);
}

void CZtBinding::DeferTransmits(bool on) {
    t_Deferred = on;
}

void CZtBinding::PumpTransmit() {
    m_Transmit.Drain([this](const uint8_t* frame, uint32_t length, bool up) {
        bool sent = true;
        if (up)
            sent = m_Tap.Write(frame, length);
        else if (t_Round)
            t_Round->Queue(*this, frame, length);
        else
            sent = m_Lower->SendNow(frame, length);
        if (!sent && m_Adapter)
            m_Driver.DropFrame(m_Adapter->m_pBind, up ? eDropIndicateRefused : eDropSendRefused);
    });
}

bool CZtBinding::SendDown(const uint8_t* frame, uint32_t length, uint32_t) {
    if (!m_Lower)
        return true; // a virtual lower edge: the frame goes nowhere
    if (t_Deferred)
        return m_Transmit.Push(frame, length, false);
    if (t_Round) {
        t_Round->Queue(*this, frame, length);
        return true;
    }
    return m_Lower->SendNow(frame, length);
}

bool CZtBinding::IndicateUp(const uint8_t* frame, uint32_t length, uint32_t) {
    if (t_Deferred)
        return m_Transmit.Push(frame, length, true);
    return m_Tap.Write(frame, length);
}

void CZtBinding::IndicateMedia(bool connected) {
    m_Tap.SetCarrier(connected);
}

void CZtBinding::PumpLower() {
    if (!m_Lower || !m_Adapter)
        return;
    const uint8_t* frames[CPlatformPacketSocket::kBatch];
    uint32_t lengths[CPlatformPacketSocket::kBatch];
    for (int round = 0; round < 4; ++round) {
        int n = m_Lower->ReceiveBatch();
        for (int i = 0; i < n; ++i) {
            frames[i] = m_Lower->Frame(i);
            lengths[i] = m_Lower->Length(i);
        }
        if (n > 0)
            m_Driver.ReceiveFrames(m_Adapter, frames, lengths, uint32_t(n), true);
        m_Lower->ReleaseBatch(); // the driver copied them
        if (n < CPlatformPacketSocket::kBatch)
            return;
    }
}

void CZtBinding::PumpUpper() {
    if (!m_Adapter)
        return;
    const uint8_t* frames[CPlatformPacketSocket::kBatch];
    uint32_t lengths[CPlatformPacketSocket::kBatch];
    uint32_t count = 0;
    while (count < uint32_t(CPlatformPacketSocket::kBatch)) {
        int n = m_Tap.Read(m_UpBuffers[count], sizeof m_UpBuffers[count]);
        if (n <= 0)
            break;
        frames[count] = m_UpBuffers[count];
        lengths[count++] = uint32_t(n);
    }
    if (count)
        m_Driver.ReceiveFrames(m_Adapter, frames, lengths, count, false);
}
