#include "gui/userpages/UserPagesShared.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"

ZtUserCommandSender g_ZtUserCommandSender = nullptr;

bool ZtParseAmount(const QString& text, double& value) {
    std::string s = text.trimmed().toStdString();
    for (char& c : s)
        if (c == ',')
            c = '.';
    // digits with one optional point and an optional sign: from_chars alone
    // would also take exponents, "inf" and "nan"
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    size_t digits = 0, points = 0;
    for (size_t k = i; k < s.size(); ++k) {
        if (s[k] >= '0' && s[k] <= '9')
            ++digits;
        else if (s[k] == '.')
            ++points;
        else
            return false;
    }
    if (digits == 0 || points > 1)
        return false;
    double v = 0;
    const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, s.data() + s.size(), v);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ZtParseAmount(const CQelString& text, double& value) {
    return ZtParseAmount(QelStringToCString(text), value);
}

CQelString ZtFormatAmount(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return CQelString("0");
    return CQelString(buffer, int32_t(result.ptr - buffer));
}

void ZtRefuseAmount(QWidget* owner, const QString& text, const char* module) {
    ShowMessageBox(owner,
                   CMessageBoxText(CStringToQelString(ZtTr1(
                       "\"%1\" is not an amount.\nEnter a decimal number such as 12.50.", module, text))),
                   CMessageBoxText(""), MB_OK | MB_ICONERROR);
}

int32_t ZtUserId(const CQelXmlNode& user) {
    int32_t id = -1;
    if (!XmlGetAttrInt(user, "Id", &id))
        return -1;
    return id;
}

bool ZtSendUserCommand(const CGuiCommand& command) {
    const CQelString text = command.Text();
    if (g_ZtUserCommandSender != nullptr)
        return g_ZtUserCommandSender(text);
    return SendBlock(102, text);
}
