#pragma once
// CGuiLinkSecret: the installation's GUI link secret, 32 random bytes kept
// as 64 hexadecimal digits in the file "GuiLinkSecret.txt" of the program
// folder, owned by root and the administrators' group "zeltrane-admin",
// mode 0640. The service makes it at install and at start when it is
// missing; the GUI reads it, so only root and the group's members can open
// a link. Both ends mix it into the handshake (CGuiHandshake).

#include <cstdint>
#include <string>

class CGuiLinkSecret {
public:
    static constexpr const char* kFileName = "GuiLinkSecret.txt";
    static constexpr const char* kGroupName = "zeltrane-admin";

    CGuiLinkSecret() = default;
    ~CGuiLinkSecret();
    CGuiLinkSecret(const CGuiLinkSecret&) = delete;
    CGuiLinkSecret& operator=(const CGuiLinkSecret&) = delete;

    // <program folder>/GuiLinkSecret.txt
    static std::string FilePath();

    // The GUI's read: false with the reason when the file is missing,
    // unreadable, malformed or open to others.
    bool Read(const std::string& path, std::string* error);
    // The service's: reads the file, or makes a new secret when it is
    // missing, malformed or open to others (then the old one may be known).
    // False with the reason when no secret could be read or written; *note
    // says what was done ("" when the file was read as it stood).
    bool LoadOrCreate(const std::string& path, std::string* note, std::string* error);

    const uint8_t* Bytes() const { return m_Bytes; }
    bool IsSet() const { return m_bSet; }
    // Tests give a secret of their own.
    void Set(const uint8_t bytes[32]);

private:
    bool Create(const std::string& path, std::string* note, std::string* error);

    uint8_t m_Bytes[32] = {};
    bool m_bSet = false;
};

// The file's text of a secret: 64 hexadecimal digits and a line feed; and
// back (white space ignored): false when it is not exactly 64 digits.
std::string GuiLinkSecretText(const uint8_t bytes[32]);
bool GuiLinkSecretParse(const std::string& text, uint8_t bytes[32]);
