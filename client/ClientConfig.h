#pragma once
// The client's configuration file "ZTClient.xml" in its working folder: the
// root element (`Config` in a new file; any other root read from a file is
// kept) with one `Connections` element holding a `Connection` element per
// gateway. Every value is an attribute of `Connection`: Name, Address, Port
// (absent: 10000), Gateway, StartupPage, Login and Password (protected,
// ClientCredentials.h), NewLogin and NewPassword (the same form, for this
// run only: Save removes them), n and e (the gateway's public key as its
// login page gave it).
//
// The file is written whole to a temporary file renamed over the old one,
// with mode 0600; a file that did not parse is first copied to
// "ZTClient.xml.bad", so that a Save never loses what a person may mend.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/QelXmlDocument.h"

constexpr int32_t kZTClientDefaultPort = 10000;
constexpr int64_t kZTClientConfigMost = 31457280; // 30 MB
constexpr int32_t kZTCredentialMost = 255;        // bytes of a login or password sent

class CZTClientConfig {
public:
    enum ELoad { eLoaded, eMissing, eParseError, eOtherError };

    CZTClientConfig();

    // Reads and parses the file; on success the document replaces the
    // present one. On a parse error the message names the file, line and
    // column and the empty document stays; a file that cannot be read is
    // taken as missing.
    ELoad Load(const std::string& path, std::string* message);
    // Root (`Config` when none), the XML declaration (version 1.0, utf-8,
    // first) and `Connections`; false when the document cannot be mended.
    bool MakeWellFormed();

    CQelXmlDocument& Document() { return m_Doc; }
    CQelXmlElement Connections() const;
    std::vector<CQelXmlElement> ConnectionList() const;
    // Appends a new `Connection` element (not yet in Connections when
    // detached: the add dialog edits it first).
    CQelXmlElement NewConnection();

    // Removes NewLogin and NewPassword from every connection (in memory
    // too), protects values found in plain form, and writes the file. False
    // with the reason on a failure; the file is then unchanged.
    bool Save(const std::string& path, std::string* error);

    // The login dialog's OK: both texts protected; with save, NewLogin and
    // NewPassword are removed and Login and Password stored, else NewLogin
    // and NewPassword are stored and the saved pair stays. False when the
    // texts could not be protected: nothing is changed then.
    static bool StoreLogin(CQelXmlElement connection, const CQelString& login, const CQelString& password,
                           bool save);
    // What the login dialog shows and the session sends: NewLogin and
    // NewPassword when the element has NewLogin, else Login and Password,
    // each read back from its protected form.
    static void ReadLogin(const CQelXmlElement& connection, CQelString* login, CQelString* password);

    // The row that "/start NAME" on the command line names: the first word
    // equal to "/start" without regard to case takes the next word as a
    // name; the first row whose Name equals it exactly wins and the rest is
    // ignored; a name no row has is skipped. -1 when none.
    static int32_t StartRow(const std::vector<std::string>& words, const std::vector<CQelString>& names);

    bool ParseFailed() const { return m_bParseFailed; }

private:
    CQelXmlDocument m_Doc;
    bool m_bParseFailed = false;
};

// "ZTClient.xml" in the working folder.
std::string ZTClientConfigPath();
