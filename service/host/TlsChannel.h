#pragma once
// CZtTlsChannel: TLS (OpenSSL) over one CQelTcpFile connection, for the
// HTTPS endpoints of the host's small HTTP clients. The peer's certificate
// must chain to the system's trusted authorities (or the CA file given) and
// name the host; TLS 1.2 is the oldest version spoken.

#include <cstdint>
#include <string>

#include "foundation/core/QelString.h"

class CQelTcpFile;
struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

class CZtTlsChannel {
public:
    // The file must be open; it stays the caller's.
    CZtTlsChannel(CQelTcpFile& file, int32_t readTotalMs, int32_t readIdleMs);
    ~CZtTlsChannel();
    CZtTlsChannel(const CZtTlsChannel&) = delete;
    CZtTlsChannel& operator=(const CZtTlsChannel&) = delete;

    // False with the reason in Error() when the handshake or the check of the
    // peer failed.
    bool Handshake(const std::string& host, const std::string& caFile);
    // Bytes sent, or -1.
    int32_t Write(const CQelString& text);
    // Bytes read; 0 after a time-out; -1 closed or failed.
    int32_t Read(void* buffer, int32_t size);
    const std::string& Error() const { return m_Error; }

private:
    bool Flush();
    int32_t Fill();

    CQelTcpFile& m_File;
    int32_t m_ReadTotal, m_ReadIdle;
    ssl_ctx_st* m_Ctx = nullptr;
    ssl_st* m_Ssl = nullptr;
    bio_st* m_In = nullptr;  // owned by m_Ssl
    bio_st* m_Out = nullptr; // owned by m_Ssl
    std::string m_Error;
};
