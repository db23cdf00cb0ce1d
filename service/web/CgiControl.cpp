#include "service/web/CgiControl.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelString.h"
#include "service/web/WebAccess.h"
#include "service/web/WebUsers.h"

namespace {

constexpr size_t kLineMost = 100000;

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            p++;
        if (p >= line.size())
            break;
        size_t e = p;
        while (e < line.size() && line[e] != ' ' && line[e] != '\t')
            e++;
        words.push_back(line.substr(p, e - p));
        p = e;
    }
    return words;
}

bool ReadInt(const std::string& s, int32_t* out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = int32_t(v);
    return true;
}

bool ReadNumber(const std::string& s, double* out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || v != v) // not a number is no amount
        return false;
    *out = v;
    return true;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace

std::string CZwCgiControl::Answer(const std::string& line, std::string* logged) {
    std::vector<std::string> words = Words(line);
    const std::string command = words.empty() ? std::string() : words[0];
    if (logged)
        *logged = command == "password" ? "password" : line;
    if (m_State == eNone && command == "password") {
        // An empty setting means no password was chosen: nothing matches it.
        bool match = !m_Password.empty() && words.size() >= 2 && ZwSameSecret(words[1], m_Password);
        m_State = match ? eAuthenticated : eRefused;
        return match ? "password is correct\n" : "password is mismatched\n";
    }
    if (m_State != eAuthenticated)
        return "authentication failure\n";
    if (command == "username") {
        CQelString name(m_UserName.c_str());
        return "username: " + std::string(name.ToBase64().View()) + "\n";
    }
    if (command == "userid")
        return Printf("userid: %d\n", m_UserId);
    if (command == "getbalance") {
        double balance = 0, minimum = 0;
        if (m_UserId == -1 || !m_pUsers || !m_pUsers->Balance(m_UserId, &balance, &minimum))
            return "balance: <error>\n";
        return Printf("balance: %lf\n", balance);
    }
    if (command == "addbalance") {
        int32_t id = 0;
        double amount = 0, balance = 0, minimum = 0;
        if (words.size() < 3 || !ReadInt(words[1], &id) || !ReadNumber(words[2], &amount))
            return "addbalance: <error>\n";
        if (!m_pUsers || !m_pUsers->Balance(id, &balance, &minimum))
            return "addbalance: <error>\n";
        bool added = m_pUsers->AddBalance(id, amount);
        if (!m_pUsers->Balance(id, &balance, &minimum))
            balance = -0.01;
        QelLogKindLine(
            2,
            CQelString(Printf("CGI addbalance: user %d, %+lf, balance %lf\n", id, amount, balance).c_str()));
        if (added)
            return Printf("addbalance: ok %d %lf %+lf\n", id, balance, amount);
        return Printf("addbalance: <error> %lf\n", balance);
    }
    return "badcommand: " + line + "\n";
}

std::string CZwCgiControl::Feed(const char* data, size_t size, size_t most) {
    std::string replies;
    for (size_t i = 0; i < size && replies.size() < most; i++) {
        if (data[i] == '\n') {
            std::string logged;
            std::string reply = Answer(m_Pending, &logged);
            if (QelLogOn(EQelLogLevel::eDetails))
                QelLogKindLine(0, CQelString(("\nctrl:\n" + logged + "\n" + reply).c_str()));
            replies += reply;
            m_Pending.clear();
        } else if (m_Pending.size() < kLineMost)
            m_Pending.push_back(data[i]);
    }
    return replies;
}
