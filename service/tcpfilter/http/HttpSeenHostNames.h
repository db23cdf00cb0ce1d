#pragma once
// The caches' question "has the gateway's DNS given this host name for this
// server address?" answered from the packet engine's table of the names its
// DNS responder resolved (IZtTcpEngine::GetDnsName: the last name per
// address). A name the responder never gave for the address, or one it has
// since replaced, is not confirmed, so the caches do not share objects
// across server addresses for it. The service installs one with
// ZtSetSeenHostNames once its engine exists.

#include <cstdint>

#include "service/httpcache/CacheRequestState.h"

class IZtTcpEngine;

class CZtEngineSeenHostNames : public IZtSeenHostNames {
public:
    explicit CZtEngineSeenHostNames(IZtTcpEngine* engine) : m_pEngine(engine) {}
    bool HostSeenForAddress(const CQelString& host, uint32_t ip) override;

private:
    IZtTcpEngine* m_pEngine;
};
