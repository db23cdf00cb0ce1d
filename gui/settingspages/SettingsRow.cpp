#include "gui/settingspages/SettingsRow.h"

#include <string>
#include <vector>

#include <QComboBox>
#include <QLineEdit>

#include "foundation/core/QelFile.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/monitor/AdapterListPage.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ShellHelpers.h"
#include "gui/shell/ZTSheet.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "settings2page";

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

bool SameNoCase(const CQelString& a, const char* b) {
    return QString::fromUtf8(a.CStr()).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// The values of the drop-down that was filled last, by entry; one table for
// the relay algorithms, one for the adapter lists.
std::vector<CQelString> g_AlgorithmValues;
std::vector<CQelString> g_AdapterValues;

CQelString NulToSlash(const CQelString& value) {
    std::string text(value.View());
    for (char& c : text)
        if (c == '\0')
            c = '/';
    return CQelString(text.data(), int32_t(text.size()));
}

CQelString AlgorithmReference(const CQelString& name, const CQelString& server) {
    std::string text(name.View());
    text.push_back('\0');
    text += server.View();
    return CQelString(text.data(), int32_t(text.size()));
}

void AddAlgorithm(QComboBox* combo, const QString& shown, const CQelString& value) {
    combo->addItem(shown);
    g_AlgorithmValues.push_back(value);
}

void FillAlgorithms(QComboBox* combo, const CQelString& value) {
    g_AlgorithmValues.clear();
    AddAlgorithm(combo, TrQ(kHostTcpStack), CQelString(kHostTcpStack));
    combo->setCurrentIndex(0);
    int remembered = -1;
    if (MainSheet != nullptr) {
        const CQelXmlNode servers = MainSheet->m_Config.GetRootElement().FindChild("CCTcpServers");
        for (CQelXmlNode s = servers.FindChild("CCTcpServer"); !s.IsNull(); s = s.NextWithSameName()) {
            const CQelString server = s.GetAttribute("Name");
            for (CQelXmlNode a = s.FindChild("List").FindChild("FlowPacing"); !a.IsNull();
                 a = a.NextWithSameName()) {
                const CQelString name = a.GetAttribute("ccName");
                const CQelString reference = AlgorithmReference(name, server);
                if (reference == value)
                    remembered = combo->count();
                AddAlgorithm(combo, QelStringToCString(name + "/" + server), reference);
            }
        }
    }
    if (value.Length() == 0 || value == kHostTcpStack)
        return;
    if (remembered >= 0) {
        combo->setCurrentIndex(remembered);
        return;
    }
    AddAlgorithm(combo, QelStringToCString(NulToSlash(value) + Tr(" - removed")), value);
    combo->setCurrentIndex(combo->count() - 1);
}

// The adapters page's rows of one side, in its order: WAN ones for the
// dial-up entries, LAN ones for the PPPoE interface; the page's graph rows
// are no adapters. None without a main sheet or its adapters page.
std::vector<CQelString> LiveAdapters(bool wan) {
    std::vector<CQelString> names;
    if (MainSheet == nullptr)
        return names;
    auto* page = dynamic_cast<CAdapterListPage*>(MainSheet->FindPageByClass("CAdapterListPage"));
    if (page == nullptr)
        return names;
    CGuiDataLock hold("CSettingsRow::FillCombo()");
    for (const CAdapterListData::CData& r : page->Data().m_Rows) {
        const bool graphRow = r.adapter != -1 && (r.options & CAdapterListData::eGraphRow) != 0;
        if (!graphRow && (r.wan != 0) == wan)
            names.push_back(r.name);
    }
    return names;
}

} // namespace

bool CSettingsRow::ReadNumber(const CQelString& text, uint32_t* number) {
    std::string s(text.View());
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    size_t end = s.size();
    while (end > i && (s[end - 1] == ' ' || s[end - 1] == '\t'))
        --end;
    if (i == end)
        return false;
    uint64_t n = 0;
    for (size_t k = i; k < end; ++k) {
        if (s[k] < '0' || s[k] > '9')
            return false;
        n = n * 10 + uint64_t(s[k] - '0');
        if (n > 0xFFFFFFFFu)
            return false;
    }
    *number = uint32_t(n);
    return true;
}

CSettingsRow::CSettingsRow(int32_t kind, const CQelString& attribute, const CQelString& label,
                           const CQelString& value, const CQelString& def)
    : m_nKind(kind), m_Attribute(attribute), m_Label(label), m_Value(value), m_Default(def) {
    switch (kind) {
    case eNumber: {
        uint32_t n = 0;
        if (!ReadNumber(value, &n) && !ReadNumber(def, &n))
            n = 0;
        m_Value = CQelString::Format("%u", n);
        break;
    }
    case eSwitch:
        if (SameNoCase(value, "true"))
            m_Value = "true";
        else if (SameNoCase(value, "false"))
            m_Value = "false";
        else
            m_Value = def;
        break;
    case eYesNo:
        if (SameNoCase(value, "yes") || SameNoCase(value, "true"))
            m_Value = "yes";
        else if (SameNoCase(value, "no") || SameNoCase(value, "false"))
            m_Value = "no";
        else
            m_Value = def;
        break;
    default:
        break;
    }
}

CQelString CSettingsRow::Shown(int32_t kind, const CQelString& value) {
    switch (kind) {
    case eSwitch:
        if (value == "true")
            return Tr("on");
        if (value == "false")
            return Tr("off");
        return value;
    case eYesNo:
        if (value == "yes" || value == "no")
            return Tr(value.CStr());
        return value;
    case eRelayAlgorithm:
        if (value.Length() == 0 || value == kHostTcpStack)
            return Tr(kHostTcpStack);
        return NulToSlash(value);
    default:
        return value;
    }
}

CQelString CSettingsRow::GetText(int, int column) {
    if (column == 0)
        return m_Label;
    if (m_nKind == eGroup)
        return CQelString("");
    if (column == 1)
        return m_nKind == ePassword ? CQelString("********") : Shown(m_nKind, m_Value);
    if (column == 2)
        return m_nKind == ePassword ? m_Default : Shown(m_nKind, m_Default);
    return CQelString("");
}

void CSettingsRow::GetSpan(int, int column, int* columns, int* rows) {
    *rows = 1;
    if (m_nKind != eGroup) {
        *columns = 1;
        return;
    }
    // column 0 spans the three columns; the others point back to it
    *columns = column == 0 ? 3 : -column;
    *rows = column == 0 ? 1 : 0;
}

int CSettingsRow::GetEditKind(int, int column) {
    if (column == 2) {
        if (m_nKind != eLogFile)
            return eEditNone;
        g_FileChooserFilter = Tr("All files (*.*)%1*.*%1Log files (*.log)%1*.log%1");
        // every "%1" of the translated filter becomes a NUL between the pairs
        const std::string_view text = g_FileChooserFilter.View();
        std::string filter;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '1') {
                filter.push_back('\0');
                ++i;
            } else {
                filter.push_back(text[i]);
            }
        }
        g_FileChooserFilter = CQelString(filter.data(), int32_t(filter.size()));
        g_FileChooserReadTitle = Tr("Choose file name for reading");
        g_FileChooserWriteTitle = Tr("Choose file name for writing");
        return eEditFileSaveW;
    }
    if (column != 1)
        return eEditNone;
    switch (m_nKind) {
    case eNumber:
    case eText:
    case eLogFile:
        return eEditText;
    case eSwitch:
    case eRelayAlgorithm:
    case ePhonebook:
    case ePppoeAdapter:
    case eYesNo:
        return eEditDropList;
    case ePassword:
        return eEditPassword;
    default:
        return eEditNone;
    }
}

void CSettingsRow::FillCombo(int, int, QComboBox* combo) {
    combo->clear();
    switch (m_nKind) {
    case eSwitch:
    case eYesNo:
        combo->addItem(TrQ(m_nKind == eSwitch ? "on" : "yes"));
        combo->addItem(TrQ(m_nKind == eSwitch ? "off" : "no"));
        combo->setCurrentIndex(m_Value == (m_nKind == eSwitch ? "false" : "no") ? 1 : 0);
        break;
    case eRelayAlgorithm:
        FillAlgorithms(combo, m_Value);
        break;
    case ePhonebook:
    case ePppoeAdapter: {
        g_AdapterValues.clear();
        int remembered = 0;
        if (m_nKind == ePppoeAdapter) {
            combo->addItem(QString::fromUtf8(kAnyAdapter));
            g_AdapterValues.push_back(CQelString(kAnyAdapter));
        }
        for (const CQelString& name : LiveAdapters(m_nKind == ePhonebook)) {
            if (name == m_Value)
                remembered = combo->count();
            combo->addItem(QelStringToCString(name));
            g_AdapterValues.push_back(name);
        }
        combo->setCurrentIndex(combo->count() > 0 ? remembered : -1);
        break;
    }
    default:
        break;
    }
}

void CSettingsRow::SetEditorText(int row, int column, QWidget* editor) {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit == nullptr)
        return COptionsListDataItem::SetEditorText(row, column, editor);
    // the password editor starts with the stored password, not the stars
    if (m_nKind == ePassword || m_nKind == eLogFile)
        edit->setText(QelStringToCString(m_Value));
    else
        edit->setText(QelStringToCString(GetText(row, column)));
}

void CSettingsRow::CommitText(int, int column, QLineEdit* edit) {
    const CQelString text = CStringToQelString(edit->text());
    if (m_nKind == eLogFile && column == 2) {
        // a file inside the program folder is kept relative to it
        CQelString folder = CQelFile::GetExeDirectory();
        std::string f(folder.View()), name(text.View());
        if (!f.empty() && f.back() != '/')
            f.push_back('/');
        if (!f.empty() && name.size() >= f.size() &&
            QString::fromStdString(name.substr(0, f.size()))
                    .compare(QString::fromStdString(f), Qt::CaseInsensitive) == 0)
            name = name.substr(f.size());
        m_Value = CQelString(name.c_str());
        return;
    }
    if (m_nKind == eNumber) {
        uint32_t n = 0;
        if (ReadNumber(text, &n))
            m_Value = CQelString::Format("%u", n);
        return;
    }
    m_Value = text;
}

void CSettingsRow::CommitCombo(int, int, QComboBox* combo) {
    const int index = combo->currentIndex();
    switch (m_nKind) {
    case eSwitch:
        m_Value = index == 0 ? "true" : "false";
        break;
    case eYesNo:
        m_Value = index == 0 ? "yes" : "no";
        break;
    case eRelayAlgorithm:
        m_Value = index >= 0 && size_t(index) < g_AlgorithmValues.size() ? g_AlgorithmValues[size_t(index)]
                                                                         : CQelString("");
        break;
    case ePhonebook:
    case ePppoeAdapter:
        m_Value = index >= 0 && size_t(index) < g_AdapterValues.size() ? g_AdapterValues[size_t(index)]
                                                                       : CQelString("");
        break;
    default:
        break;
    }
}
