#pragma once
// The control channel of one running CGI program: the line protocol on
// which the program (through the bridge) asks for the request's user, that
// user's balance, or a balance change, after giving the control password.
// One object per request; it answers each complete line with one reply line.
//
// An empty control password (the setting left unset) refuses every
// password, so the channel opens only where the administrator chose a
// password for it.

#include <cstddef>
#include <cstdint>
#include <string>

class IZwWebUsers;

class CZwCgiControl {
public:
    CZwCgiControl(std::string password, IZwWebUsers* users, int32_t userId, std::string userName)
        : m_Password(std::move(password)), m_pUsers(users), m_UserId(userId),
          m_UserName(std::move(userName)) {}

    // The reply to one line, given without its "\n" (a "\r" stays part of
    // the last word). *logged is the line as it may be logged (no password).
    std::string Answer(const std::string& line, std::string* logged = nullptr);
    // Takes the bytes the program wrote, answers every complete line and
    // gives the replies in order; at most 100000 bytes of a line are kept.
    // Once the replies reach most bytes the rest of the data is dropped.
    std::string Feed(const char* data, size_t size, size_t most = SIZE_MAX);
    bool Authenticated() const { return m_State == eAuthenticated; }

private:
    enum EState { eNone, eAuthenticated, eRefused };
    EState m_State = eNone;
    std::string m_Password;
    IZwWebUsers* m_pUsers;
    int32_t m_UserId;
    std::string m_UserName;
    std::string m_Pending;
};
