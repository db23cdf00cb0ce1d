#include "service/vpn/VpnClientProxy.h"

#include "foundation/crypto/Wipe.h"

namespace {

bool IsLineEnd(char c) {
    return c == 0 || c == '\r' || c == '\n';
}

} // namespace

std::string VpnProxyConnectRequest(const CQelString& server, int32_t port, const std::string& login,
                                   const std::string& password) {
    std::string host(server.View());
    if (!host.empty() && host[0] == ':')
        host = "127.0.0.1" + host;
    host = host.substr(0, host.find(':'));
    const std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!login.empty()) {
        std::string pair = login + ":" + password;
        CQelString coded = CQelString(pair.data(), int32_t(pair.size())).ToBase64();
        QelWipe(pair.data(), pair.size());
        request += "Proxy-Authorization: Basic " + std::string(coded.View()) + "\r\n";
    }
    request += "Connection: Keep-Alive\r\n\r\n";
    return request;
}

int32_t VpnProxyStatusCode(const std::string& answer) {
    if (answer.compare(0, 5, "HTTP/") != 0)
        return -1;
    const size_t blank = answer.find(' ', 1);
    if (blank == std::string::npos)
        return -1;
    size_t at = blank;
    while (at < answer.size() && answer[at] == ' ')
        at++;
    int64_t code = 0;
    size_t digits = 0;
    for (; at < answer.size() && answer[at] >= '0' && answer[at] <= '9' && digits < 9; at++, digits++)
        code = code * 10 + (answer[at] - '0');
    return digits ? int32_t(code) : -1;
}

EVpnProxyAnswer VpnTakeProxyAnswer(std::string& input, int32_t* code) {
    for (;;) {
        const size_t end = input.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (input.size() >= kVpnProxyAnswerMost) {
                *code = -2;
                return EVpnProxyAnswer::eRefused;
            }
            return EVpnProxyAnswer::eMore;
        }
        if (end + 4 > kVpnProxyAnswerMost) {
            *code = -2;
            return EVpnProxyAnswer::eRefused;
        }
        *code = VpnProxyStatusCode(input.substr(0, end));
        if (*code == 100) {
            input.erase(0, end + 4);
            continue;
        }
        if (*code != 200)
            return EVpnProxyAnswer::eRefused;
        for (size_t i = end + 4; i < input.size(); i++)
            if (IsLineEnd(input[i])) {
                input.erase(0, end + 4);
                return EVpnProxyAnswer::eTaken;
            }
        return EVpnProxyAnswer::eMore;
    }
}
