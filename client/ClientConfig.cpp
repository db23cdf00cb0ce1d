// Reading, mending and writing the client's configuration file.
#include "client/ClientConfig.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "client/ClientCredentials.h"
#include "client/ClientTexts.h"

namespace {
const char* const kModule = "ZTClientDlg";

CQelString Cut(const CQelString& text) {
    return text.Length() > kZTCredentialMost ? text.Left(kZTCredentialMost) : text;
}
} // namespace

CZTClientConfig::CZTClientConfig() : m_Doc(CQelString("NoName")) {}

std::string ZTClientConfigPath() {
    return ZTClientWorkFolder() + "/ZTClient.xml";
}

CZTClientConfig::ELoad CZTClientConfig::Load(const std::string& path, std::string* message) {
    message->clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return eMissing;
    CQelString error;
    int32_t line = 0, column = 0;
    if (st.st_size > kZTClientConfigMost) {
        m_bParseFailed = true;
        *message = ZTFill(ZTTr("Error in config file \"%1\"\nLine: %2, Column: %3, Error: %4", kModule),
                          {path, "0", "0", "the file is larger than 30 MB"});
        return eParseError;
    }
    CQelXmlDocument doc(CQelString("NoName"));
    try {
        if (doc.LoadFile(CQelString(path.c_str()), &error, &line, &column)) {
            m_Doc = doc;
            return eLoaded;
        }
    } catch (...) {
        *message = ZTFill(ZTTr("Unknown error in config file \"%1\"", kModule), {path});
        return eOtherError;
    }
    if (line == 0 && column == 0)
        return eMissing; // opened or read it could not be: started as without one
    m_bParseFailed = true;
    *message = ZTFill(ZTTr("Error in config file \"%1\"\nLine: %2, Column: %3, Error: %4", kModule),
                      {path, std::to_string(line), std::to_string(column),
                       error.Length() ? std::string(error.View()) : std::string()});
    return eParseError;
}

bool CZTClientConfig::MakeWellFormed() {
    try {
        CQelXmlElement root = m_Doc.GetRootElement();
        if (root.IsNull()) {
            root = m_Doc.CreateElement(CQelString("Config"));
            if (root.IsNull() || !m_Doc.AppendChild(root))
                return false;
        }
        CQelXmlProcessingInstruction pi;
        for (CQelXmlNode n = m_Doc.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
            if (n.IsProcessingInstruction() && n.GetName() == "xml") {
                pi = n;
                break;
            }
        if (pi.IsNull()) {
            pi = m_Doc.CreateProcessingInstruction(CQelString("xml"));
            if (pi.IsNull())
                return false;
            // first among the top-level nodes: the others move behind it
            std::vector<CQelXmlNode> rest;
            for (CQelXmlNode n = m_Doc.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
                rest.push_back(n);
            for (CQelXmlNode& n : rest)
                m_Doc.GetRoot().RemoveChild(n);
            m_Doc.AppendChild(pi);
            for (CQelXmlNode& n : rest)
                m_Doc.AppendChild(n);
        }
        pi.SetParam(1, CQelString("1.0"));
        pi.SetParam(2, CQelString("utf-8"));
        if (root.FindChild(CQelString("Connections")).IsNull()) {
            CQelXmlElement c = m_Doc.CreateElement(CQelString("Connections"));
            if (c.IsNull() || !root.AppendChild(c))
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

CQelXmlElement CZTClientConfig::Connections() const {
    CQelXmlElement root = m_Doc.GetRootElement();
    return root.IsNull() ? CQelXmlElement() : CQelXmlElement(root.FindChild(CQelString("Connections")));
}

std::vector<CQelXmlElement> CZTClientConfig::ConnectionList() const {
    std::vector<CQelXmlElement> rows;
    CQelXmlElement list = Connections();
    if (list.IsNull())
        return rows;
    for (CQelXmlNode n = list.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
        if (n.GetKind() == CQelXmlNode::eKindElement && n.GetName() == "Connection")
            rows.push_back(n);
    return rows;
}

CQelXmlElement CZTClientConfig::NewConnection() {
    return m_Doc.CreateElement(CQelString("Connection"));
}

bool CZTClientConfig::Save(const std::string& path, std::string* error) {
    error->clear();
    std::vector<CQelXmlElement> rows = ConnectionList();
    for (CQelXmlElement& c : rows) {
        c.RemoveAttribute(CQelString("NewLogin"));
        c.RemoveAttribute(CQelString("NewPassword"));
    }
    // a value edited into the file in plain form is written protected
    for (CQelXmlElement& c : rows)
        for (const char* name : {"Login", "Password"}) {
            bool found = false;
            CQelString value = c.GetAttribute(CQelString(name), &found);
            if (!found || value.Length() == 0 || IsCredentialHex(value))
                continue;
            if (!EncryptCredential(value)) {
                *error = ZTTr("The credentials could not be protected", kModule);
                return false;
            }
            c.SetAttribute(CQelString(name), value);
        }
    if (m_bParseFailed) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            std::filesystem::copy_file(path, path + ".bad", std::filesystem::copy_options::overwrite_existing,
                                       ec);
            if (ec) {
                *error = path + ".bad: " + ec.message();
                return false;
            }
            ::chmod((path + ".bad").c_str(), 0600);
        }
    }
    if (!m_Doc.SaveFile(CQelString(path.c_str()), true)) {
        *error = ZTFill(ZTTr("Unknown error in writing config file \"%1\"", kModule), {path});
        return false;
    }
    m_bParseFailed = false;
    return true;
}

bool CZTClientConfig::StoreLogin(CQelXmlElement connection, const CQelString& login,
                                 const CQelString& password, bool save) {
    CQelString l(login.CStr(), login.Length()), p(password.CStr(), password.Length());
    if (!EncryptCredential(l) || !EncryptCredential(p))
        return false;
    if (save) {
        connection.RemoveAttribute(CQelString("NewLogin"));
        connection.RemoveAttribute(CQelString("NewPassword"));
        connection.SetAttribute(CQelString("Login"), l);
        connection.SetAttribute(CQelString("Password"), p);
    } else {
        connection.SetAttribute(CQelString("NewLogin"), l);
        connection.SetAttribute(CQelString("NewPassword"), p);
    }
    return true;
}

void CZTClientConfig::ReadLogin(const CQelXmlElement& connection, CQelString* login, CQelString* password) {
    bool fresh = false;
    connection.GetAttribute(CQelString("NewLogin"), &fresh);
    *login = Cut(CredentialText(connection.GetAttribute(CQelString(fresh ? "NewLogin" : "Login"))));
    *password = Cut(CredentialText(connection.GetAttribute(CQelString(fresh ? "NewPassword" : "Password"))));
}

int32_t CZTClientConfig::StartRow(const std::vector<std::string>& words,
                                  const std::vector<CQelString>& names) {
    for (size_t i = 0; i + 1 < words.size(); i++) {
        std::string lower = words[i];
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower != "/start")
            continue;
        const std::string& name = words[i + 1];
        for (size_t row = 0; row < names.size(); row++)
            if (names[row].View() == name)
                return int32_t(row);
        i++; // a name no row has: scanning goes on after it
    }
    return -1;
}
