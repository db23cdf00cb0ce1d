#pragma once
// Reference maintenance of the configuration document: renaming or
// deleting an IP address list, adapter list, time table, user, network
// protocol or billing scheme updates or removes every reference to it; the
// name checks and the choice of a free name for a new list; and the salted
// digest that replaces a user's plain password.

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

void RenameIpAddressListEverywhere(CQelXmlDocument& doc, const CQelString& oldName,
                                   const CQelString& newName);
void DropIpAddressListEverywhere(CQelXmlDocument& doc, const CQelString& name);
void RenameAdaptersListInRules(CQelXmlDocument& doc, const CQelString& oldName, const CQelString& newName);
void DropAdaptersListFromRules(CQelXmlDocument& doc, const CQelString& name);
void RenameTimeTableInRules(CQelXmlDocument& doc, const CQelString& oldName, const CQelString& newName);
void DropTimeTableFromRules(CQelXmlDocument& doc, const CQelString& name);
void RenameUserInRules(CQelXmlDocument& doc, const CQelString& oldName, const CQelString& newName);
void DropUserFromRules(CQelXmlDocument& doc, const CQelString& name);
void RenameProtocolInRules(CQelXmlDocument& doc, const CQelString& oldName, const CQelString& newName);
void DropProtocolFromRules(CQelXmlDocument& doc, const CQelString& name);
void RenameBillingSchemeInJournals(CQelXmlDocument& doc, const CQelString& oldName,
                                   const CQelString& newName);
void DropBillingSchemeFromJournals(CQelXmlDocument& doc, const CQelString& name);

bool IsIpAddressListNameFree(const CQelXmlDocument& doc, const CQelString& name);
bool IsAdaptersListNameFree(const CQelXmlDocument& doc, const CQelString& name);
bool IsTimeTableNameFree(const CQelXmlDocument& doc, const CQelString& name);
CQelString MakeUniqueIpAddressListName(const CQelXmlDocument& doc);
CQelString MakeUniqueAdaptersListName(const CQelXmlDocument& doc);
CQelString MakeUniqueTimeTableName(const CQelXmlDocument& doc);

// A "User" element without a "PassHashType": "Password" becomes the hex
// digest of the password keyed with the default key from a fresh 8-byte
// salt, with "PassSalt" and "PassHashType" "GBM1". Any other element, or a
// user already hashed, is left alone.
void HashUserPassword(CQelXmlNode& user);
// Every user of the document's "UsersLists" through HashUserPassword.
void HashAllUserPasswords(CQelXmlDocument& doc);
