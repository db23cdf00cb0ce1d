#pragma once
// What the user, time-table and billing pages share: the reading of an
// amount of money as the administrator types it, the users' numbers, the
// VPN client range, and the one way their commands leave for the service
// (a hook that tests replace to see the block the link would send).

#include <cstdint>

#include <QString>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"

class CGuiCommand;
class QWidget;

// A finite decimal number ("12", "-3.5", "1,5" with "," read as "."),
// blanks around it allowed; no exponent, no "nan" or "inf", nothing else.
// False, and the value untouched, for any other text.
bool ZtParseAmount(const QString& text, double& value);
bool ZtParseAmount(const CQelString& text, double& value);
// The amount with the given number of decimals, "." whatever the locale.
CQelString ZtFormatAmount(double value, int decimals);
// Shows "... is not a number" for an amount the administrator must mend.
void ZtRefuseAmount(QWidget* owner, const QString& text, const char* module);

// The "Id" of a User element, -1 when missing or unreadable.
int32_t ZtUserId(const CQelXmlNode& user);

// Sends the text of a GuiCommands document as block 102; true when queued.
using ZtUserCommandSender = bool (*)(const CQelString& text);
// Null: the link (SendBlock); tests install a recorder.
extern ZtUserCommandSender g_ZtUserCommandSender;
bool ZtSendUserCommand(const CGuiCommand& command);
