#include "gui/shell/GuiConfigRefs.h"

#include <cstring>

#include "foundation/core/QelEncoding.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/QelGostCipher.h"
#include "gui/framework/QelGuiXml.h"

namespace {

CQelXmlNode Section(const CQelXmlDocument& doc, const char* name) {
    return doc.GetRootElement().FindChild(name);
}

void ReplaceIn(const CQelXmlDocument& doc, const char* section, const char* child, const char* attr,
               const CQelString& oldName, const CQelString& newName) {
    const CQelXmlNode s = Section(doc, section);
    if (!s.IsNull())
        QelXmlReplaceAttributeWhere(s, child, attr, oldName, newName);
}

void RemoveAttrIn(const CQelXmlDocument& doc, const char* section, const char* child, const char* attr,
                  const CQelString& name) {
    for (CQelXmlNode e = Section(doc, section).FindChild(child); !e.IsNull(); e.GetNextWithSameName()) {
        bool found = false;
        const CQelString v = e.GetAttribute(attr, &found);
        if (found && v == name)
            e.RemoveAttribute(attr);
    }
}

// The "User" or "Protocol" elements of every rule.
void RenameInRules(const CQelXmlDocument& doc, const char* child, const CQelString& oldName,
                   const CQelString& newName) {
    for (CQelXmlNode r = Section(doc, "Rules").FindChild("Rule"); !r.IsNull(); r.GetNextWithSameName())
        QelXmlReplaceAttributeWhere(r, child, "Name", oldName, newName);
}

void DropFromRules(const CQelXmlDocument& doc, const char* child, const CQelString& name) {
    for (CQelXmlNode r = Section(doc, "Rules").FindChild("Rule"); !r.IsNull(); r.GetNextWithSameName())
        QelXmlRemoveChildrenWhere(r, child, "Name", name);
}

bool NameFree(const CQelXmlDocument& doc, const char* section, const char* child, const char* attr,
              const CQelString& name) {
    for (CQelXmlNode e = Section(doc, section).FindChild(child); !e.IsNull(); e.GetNextWithSameName())
        if (e.GetAttribute(attr) == name)
            return false;
    return true;
}

CQelString UniqueName(const CQelXmlDocument& doc, const char* section, const char* child, const char* attr) {
    for (int32_t n = 1; n <= 4000; n++) {
        const CQelString candidate = CQelString::Format("New List %d", n);
        if (NameFree(doc, section, child, attr, candidate))
            return candidate;
    }
    return CQelString("New List");
}

} // namespace

void RenameIpAddressListEverywhere(CQelXmlDocument& doc, const CQelString& oldName,
                                   const CQelString& newName) {
    ReplaceIn(doc, "UsersLists", "User", "FixedIp", oldName, newName);
    ReplaceIn(doc, "UsersLists", "User", "AllowedIp", oldName, newName);
    ReplaceIn(doc, "Rules", "Rule", "SourceIp", oldName, newName);
    ReplaceIn(doc, "Rules", "Rule", "DestinationIp", oldName, newName);
}

void DropIpAddressListEverywhere(CQelXmlDocument& doc, const CQelString& name) {
    RemoveAttrIn(doc, "UsersLists", "User", "FixedIp", name);
    RemoveAttrIn(doc, "UsersLists", "User", "AllowedIp", name);
    RemoveAttrIn(doc, "Rules", "Rule", "SourceIp", name);
    RemoveAttrIn(doc, "Rules", "Rule", "DestinationIp", name);
}

void RenameAdaptersListInRules(CQelXmlDocument& doc, const CQelString& oldName, const CQelString& newName) {
    ReplaceIn(doc, "Rules", "Rule", "SourceAdapter", oldName, newName);
    ReplaceIn(doc, "Rules", "Rule", "DestinationAdapter", oldName, newName);
}

void DropAdaptersListFromRules(CQelXmlDocument& doc, const CQelString& name) {
    RemoveAttrIn(doc, "Rules", "Rule", "SourceAdapter", name);
    RemoveAttrIn(doc, "Rules", "Rule", "DestinationAdapter", name);
}

void RenameTimeTableInRules(CQelXmlDocument& doc, const CQelString& oldName, const CQelString& newName) {
    ReplaceIn(doc, "Rules", "Rule", "TimeTable", oldName, newName);
}

void DropTimeTableFromRules(CQelXmlDocument& doc, const CQelString& name) {
    RemoveAttrIn(doc, "Rules", "Rule", "TimeTable", name);
}

void RenameUserInRules(CQelXmlDocument& doc, const CQelString& oldName, const CQelString& newName) {
    RenameInRules(doc, "User", oldName, newName);
}

void DropUserFromRules(CQelXmlDocument& doc, const CQelString& name) {
    DropFromRules(doc, "User", name);
}

void RenameProtocolInRules(CQelXmlDocument& doc, const CQelString& oldName, const CQelString& newName) {
    RenameInRules(doc, "Protocol", oldName, newName);
}

void DropProtocolFromRules(CQelXmlDocument& doc, const CQelString& name) {
    DropFromRules(doc, "Protocol", name);
}

void RenameBillingSchemeInJournals(CQelXmlDocument& doc, const CQelString& oldName,
                                   const CQelString& newName) {
    ReplaceIn(doc, "Journals", "Journal", "BillingScheme", oldName, newName);
}

void DropBillingSchemeFromJournals(CQelXmlDocument& doc, const CQelString& name) {
    RemoveAttrIn(doc, "Journals", "Journal", "BillingScheme", name);
}

bool IsIpAddressListNameFree(const CQelXmlDocument& doc, const CQelString& name) {
    return NameFree(doc, "IpAddressesLists", "List", "name", name);
}

bool IsAdaptersListNameFree(const CQelXmlDocument& doc, const CQelString& name) {
    return NameFree(doc, "AdaptersLists", "List", "Name", name);
}

bool IsTimeTableNameFree(const CQelXmlDocument& doc, const CQelString& name) {
    return NameFree(doc, "TimeTable", "Item", "Name", name);
}

CQelString MakeUniqueIpAddressListName(const CQelXmlDocument& doc) {
    return UniqueName(doc, "IpAddressesLists", "List", "name");
}

CQelString MakeUniqueAdaptersListName(const CQelXmlDocument& doc) {
    return UniqueName(doc, "AdaptersLists", "List", "Name");
}

CQelString MakeUniqueTimeTableName(const CQelXmlDocument& doc) {
    return UniqueName(doc, "TimeTable", "Item", "Name");
}

void HashUserPassword(CQelXmlNode& user) {
    if (user.IsNull() || user.GetName() != "User" || user.GetAttribute("PassHashType").Length() != 0)
        return;
    uint8_t salt[8];
    do {
        if (!QelGenRandom(salt, sizeof salt))
            return; // no random bytes: the password stays as it is rather than with a known salt
    } while (std::memcmp(salt, "\0\0\0\0\0\0\0\0", sizeof salt) == 0);
    const CQelString password = user.GetAttribute("Password");
    uint8_t digest[32];
    g_QelGostCipher.Hash(nullptr, password.CStr(), uint64_t(password.Length()), salt, digest, 32);
    user.SetAttribute("PassSalt", QelBytesToHex(salt, 8));
    user.SetAttribute("PassHashType", "GBM1");
    user.SetAttribute("Password", QelBytesToHex(digest, 32));
}

void HashAllUserPasswords(CQelXmlDocument& doc) {
    for (CQelXmlNode u = Section(doc, "UsersLists").FindChild("User"); !u.IsNull(); u.GetNextWithSameName())
        HashUserPassword(u);
}
