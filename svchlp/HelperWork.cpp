#include "svchlp/HelperWork.h"

#include <strings.h>

#include "foundation/core/QelString.h"

namespace {

bool Matches(const std::string& connection, const std::string& requested) {
    return requested == "*" || strcasecmp(connection.c_str(), requested.c_str()) == 0;
}

} // namespace

int32_t CZtHelperWork::Run(const std::string& program, const ZtHelperRequest& request, int32_t* failures) {
    const std::string& name = request.m_ConnectionName;
    m_Log(
        false,
        CQelString::Format("%s %s %s", program.c_str(), request.m_CommandText.c_str(), name.c_str()).CStr());
    int32_t matched = 0, failed = 0;
    for (const PlatformAdapterEntry& entry : m_Table()) {
        // The connection name is the interface's own name here.
        const std::string& connection = entry.m_Name;
        if (!Matches(connection, name))
            continue;
        matched++;
        int32_t error = 0, count = 0;
        bool ok = false;
        switch (request.m_Command) {
        case eZtHelperRelease:
            ok = ReleaseAdapterAddress(connection, error, count);
            break;
        case eZtHelperRenew:
            ok = RenewAdapterAddress(connection, error, count);
            break;
        case eZtHelperRenew2:
            ok = RenewAdapterAddress(connection, error, count);
            if (!ok && ReleaseAdapterAddress(connection, error, count))
                ok = RenewAdapterAddress(connection, error, count);
            break;
        }
        if (!ok)
            failed++;
    }
    if (failures)
        *failures = failed;
    return matched;
}

bool CZtHelperWork::Attempts(bool renew, const std::string& connection, int32_t& error, int32_t& failures) {
    error = 0;
    failures = 0;
    const char* verb = renew ? "renewing" : "releasing";
    for (int32_t attempt = 0; attempt < kZtHelperAttempts; attempt++) {
        if (attempt == 0)
            m_Log(false, CQelString::Format("%s IP address for adapter %s", verb, connection.c_str()).CStr());
        else
            m_Log(false, CQelString::Format("%s IP address for adapter %s, retry %d", verb,
                                            connection.c_str(), attempt)
                             .CStr());
        int32_t code = 0;
        if (renew ? m_Client.Renew(connection, code) : m_Client.Release(connection, code))
            return true;
        m_Log(true, CQelString::Format("Error %08X(%d) while %s IP address for adapter %s%s", uint32_t(code),
                                       code, verb, connection.c_str(), renew ? ", retrying..." : "")
                        .CStr());
        if (attempt == kZtHelperAttempts - 1) {
            error = code;
            failures++;
        }
    }
    return false;
}

bool CZtHelperWork::ReleaseAdapterAddress(const std::string& connection, int32_t& error, int32_t& failures) {
    return Attempts(false, connection, error, failures);
}

bool CZtHelperWork::RenewAdapterAddress(const std::string& connection, int32_t& error, int32_t& failures) {
    return Attempts(true, connection, error, failures);
}

std::string CZtHelperWork::KnownAdapter(const std::string& connectionName) const {
    for (const PlatformAdapterEntry& entry : m_Table())
        if (Matches(entry.m_Name, connectionName))
            return entry.m_Name;
    return std::string();
}
