#include "service/host/TlsChannel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "foundation/net/QelTcpFile.h"

namespace {
std::string OpenSslError(const char* step) {
    unsigned long e = ERR_get_error();
    char text[256] = "";
    if (e)
        ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return std::string(step) + (e ? std::string(": ") + text : std::string());
}
} // namespace

CZtTlsChannel::CZtTlsChannel(CQelTcpFile& file, int32_t readTotalMs, int32_t readIdleMs)
    : m_File(file), m_ReadTotal(readTotalMs), m_ReadIdle(readIdleMs) {}

CZtTlsChannel::~CZtTlsChannel() {
    if (m_Ssl)
        SSL_free(m_Ssl);
    if (m_Ctx)
        SSL_CTX_free(m_Ctx);
}

bool CZtTlsChannel::Flush() {
    char buffer[16384];
    while (BIO_ctrl_pending(m_Out) > 0) {
        int n = BIO_read(m_Out, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_File.Write(CQelString(buffer, n), 300000, 120000) != n) {
            m_Error = "TLS: the connection took fewer bytes than were sent";
            return false;
        }
    }
    return true;
}

int32_t CZtTlsChannel::Fill() {
    char buffer[16384];
    int32_t n = m_File.Read(buffer, sizeof buffer, CQelTcpFile::kFirstData | m_ReadTotal, m_ReadIdle);
    if (n > 0)
        BIO_write(m_In, buffer, n);
    return n;
}

bool CZtTlsChannel::Handshake(const std::string& host, const std::string& caFile) {
    m_Ctx = SSL_CTX_new(TLS_client_method());
    if (!m_Ctx) {
        m_Error = OpenSslError("SSL_CTX_new");
        return false;
    }
    SSL_CTX_set_min_proto_version(m_Ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_Ctx, SSL_VERIFY_PEER, nullptr);
    bool trust = caFile.empty() ? SSL_CTX_set_default_verify_paths(m_Ctx) == 1
                                : SSL_CTX_load_verify_locations(m_Ctx, caFile.c_str(), nullptr) == 1;
    if (!trust) {
        m_Error = OpenSslError("loading the trusted authorities");
        return false;
    }
    m_Ssl = SSL_new(m_Ctx);
    m_In = m_Ssl ? BIO_new(BIO_s_mem()) : nullptr;
    m_Out = m_In ? BIO_new(BIO_s_mem()) : nullptr;
    if (!m_Out) {
        BIO_free(m_In);
        m_Error = OpenSslError("SSL_new");
        return false;
    }
    SSL_set_bio(m_Ssl, m_In, m_Out);
    SSL_set_connect_state(m_Ssl);
    // The certificate must name the server as the URL names it: an address
    // literal is checked against the certificate's addresses (and sent no
    // server name), a host name against its names. A check that cannot be
    // set up fails the connection rather than leaving the peer unchecked.
    unsigned char address[16];
    bool literal =
        inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
    bool named = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_Ssl), host.c_str()) == 1
                         : SSL_set_tlsext_host_name(m_Ssl, host.c_str()) == 1 &&
                               SSL_set1_host(m_Ssl, host.c_str()) == 1;
    if (host.empty() || !named) {
        m_Error = OpenSslError("TLS: the server's name cannot be checked");
        return false;
    }
    for (;;) {
        int r = SSL_do_handshake(m_Ssl);
        if (r == 1)
            return Flush();
        int e = SSL_get_error(m_Ssl, r);
        if (!Flush())
            return false;
        if (e != SSL_ERROR_WANT_READ) {
            long verify = SSL_get_verify_result(m_Ssl);
            m_Error = verify != X509_V_OK ? std::string("TLS: the server's certificate is refused: ") +
                                                X509_verify_cert_error_string(verify)
                                          : OpenSslError("TLS handshake");
            return false;
        }
        if (Fill() <= 0) {
            m_Error = "TLS: the server did not complete the handshake";
            return false;
        }
    }
}

int32_t CZtTlsChannel::Write(const CQelString& text) {
    int r = SSL_write(m_Ssl, text.CStr(), text.Length());
    if (r <= 0 || !Flush())
        return -1;
    return r;
}

int32_t CZtTlsChannel::Read(void* buffer, int32_t size) {
    for (;;) {
        int r = SSL_read(m_Ssl, buffer, size);
        if (r > 0)
            return r;
        int e = SSL_get_error(m_Ssl, r);
        if (e != SSL_ERROR_WANT_READ)
            return -1; // closed (close_notify) or failed
        if (!Flush())
            return -1;
        int32_t n = Fill();
        if (n <= 0)
            return n;
    }
}
