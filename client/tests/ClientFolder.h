#pragma once
// A scratch working folder for the client's tests: ZELTRANE_CLIENT_HOME
// points at it for the fixture's lifetime.
#include <cstdlib>
#include <string>

#include "tests/support/ScratchFolder.h"

class CClientFolder {
public:
    CClientFolder() : m_Dir(CScratchFolder::eNone, "zt-client") { Use(); }
    ~CClientFolder() { ::unsetenv("ZELTRANE_CLIENT_HOME"); }
    void Use() const { ::setenv("ZELTRANE_CLIENT_HOME", m_Dir.Path().c_str(), 1); }
    std::string Path() const { return m_Dir.Path(); }
    std::string File(const std::string& name) const { return m_Dir.File(name); }

private:
    CScratchFolder m_Dir;
};
