#include "svchlp/HelperRequest.h"

#include <cctype>

namespace {

struct CommandRow {
    const char* m_Text;
    EZtHelperCommand m_Command;
};

constexpr CommandRow kCommands[] = {
    {"/release", eZtHelperRelease},
    {"/renew", eZtHelperRenew},
    {"/renew2", eZtHelperRenew2},
};

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool ZtHelperNameIsSafe(const std::string& name) {
    if (name == "*")
        return true;
    // A leading letter or digit: a name that begins with "-" would read as
    // an option of the DHCP client.
    if (name.empty() || name.size() > kZtHelperMaxNameLength ||
        !std::isalnum(static_cast<unsigned char>(name[0])))
        return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '@' && c != '+')
            return false;
    return true;
}

bool ZtParseHelperRequest(const std::vector<std::string>& args, ZtHelperRequest& request,
                          std::string& reason) {
    if (args.size() != 2) {
        reason = "a command and a connection name are expected";
        return false;
    }
    std::string command = Lower(args[0]);
    const CommandRow* row = nullptr;
    for (const CommandRow& r : kCommands)
        if (command == r.m_Text)
            row = &r;
    if (!row) {
        reason = "unknown command";
        return false;
    }
    if (!ZtHelperNameIsSafe(args[1])) {
        reason = "not an adapter name";
        return false;
    }
    request.m_Command = row->m_Command;
    request.m_CommandText = row->m_Text;
    request.m_ConnectionName = args[1];
    return true;
}
