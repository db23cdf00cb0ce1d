#pragma once
// The client's kept SYN (the bytes of its packet record, CTcpConnInfo2::m_Syn
// and m_ListenerSyn) made into a frame again: as it was copied, or as the
// filter listener gets it. Global lock held for the record.

#include <cstdint>
#include <vector>

class CTcpConnInfo2;
struct CZeltrane_Packet;

// The packet record the bytes were copied from; false when they hold none.
bool KeptSynPacket(const std::vector<uint8_t>& bytes, CZeltrane_Packet& p);

// The frame the filter listener gets: from key 0 to the reverse of key 1,
// with the record's TTL, in the direction of key 0; false when the bytes
// hold no frame.
bool MakeListenerSyn(const CTcpConnInfo2& r, const std::vector<uint8_t>& syn, CZeltrane_Packet& p);
