// The HTTP cache page: the option tree of the caches and their URL lists,
// the editors and file choosers, the statistics, the menu and the rebuild
// of HttpCache.
#include "gui/protocolpages/HttpCacheManagementPage.h"

#include <cerrno>
#include <cstdlib>
#include <set>

#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QResizeEvent>

#include "foundation/core/QelFile.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/protocolpages/GridRowMenu.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ShellHelpers.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "httpcachemanagementpage";

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

CQelString Attr(const CQelXmlNode& node, const char* name) {
    return CQelString(node.GetAttribute(CQelString(name)).CStr());
}

const char* const kReferer = "https://www.zeltrane.example/blocked_referer.htm";
const char* const kUserAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
const char* const kUrlExample = "http://www.example.com/*";
const char* const kDomainExample = "*.example.com";
const char* const kIgnoreIpSample =
    "\"off\" - default, use \"on\" with caution and with specifying of trusted IP range in the related rules";
const char* const kIgnoreNoCacheSample = "\"off\" - default, use \"on\" with cautions";

const char* const kActions[] = {
    "true", "false", "skip", "subst", "SubstWithMacros", "RedirectToIpPort", "BasicAthorization"};
const char* const kActionTexts[] = {"yes",
                                    "no",
                                    "skip",
                                    "subst",
                                    "Subst with macros",
                                    "Redirect to local IP:Port",
                                    "Insert Basic Authorization if not present"};
const char* const kActionChoices[] = {
    "yes", "no", "skip", "subst", "subst with macros", "Redirect to local IP:Port", "Basic Autorization"};

bool ReadWhole(const CQelString& text, long long* value) {
    const char* p = text.CStr();
    if (p == nullptr || *p == 0)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || *end != 0 || errno == ERANGE || *p == ' ' || *p == '\t')
        return false;
    *value = v;
    return true;
}

int ActionIndex(const CQelString& value) {
    for (int i = 0; i < 7; ++i)
        if (value == kActions[i])
            return i;
    return -1;
}

// "3,000,000".
std::string Grouped(int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

// The program folder, with a trailing "/".
QString ProgramFolder() {
    QString folder = QelStringToCString(CQelFile::GetExeDirectory());
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A path inside the program folder relative to it, any other in full.
QString RelativeToProgram(const QString& path) {
    const QString folder = ProgramFolder();
    const QString clean = QDir::cleanPath(path);
    if (clean.startsWith(folder, Qt::CaseInsensitive))
        return clean.mid(folder.size());
    return clean;
}

} // namespace

CHttpCacheManagementPage::CommandSender CHttpCacheManagementPage::s_SendCommand = [](const CQelString& text) {
    return SendBlock(102, text);
};

// ---- rows

CHttpCacheManagementPage::CData::CData(int32_t kind, const char* attribute, const CQelString& label,
                                       const CQelString& value, const CQelString& sample)
    : m_nKind(kind), m_Attribute(attribute), m_Label(label),
      m_Value(value.Length() > 0 ? value : CQelString("")),
      m_Sample(sample.Length() > 0 ? sample : CQelString("")) {
    long long n = 0;
    if (kind == eKindSize || kind == eKindNumber) {
        if (!ReadWhole(m_Value, &n) && !ReadWhole(m_Sample, &n))
            n = kind == eKindNumber ? -1 : 0; // the object limit's default is -1
        if (kind == eKindSize && n < 0)
            n = 0;
        m_Value = CQelString(std::to_string(n).c_str());
    } else if (kind == eKindSwitch) {
        m_Value = CQelString(
            QelStringToCString(m_Value).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ? "true"
                                                                                                  : "false");
    } else if (kind == eKindAction) {
        int found = -1;
        for (int i = 0; i < 7 && found < 0; ++i)
            if (QelStringToCString(m_Value).compare(QString::fromLatin1(kActions[i]), Qt::CaseInsensitive) ==
                0)
                found = i;
        m_Value = found >= 0 ? CQelString(kActions[found]) : m_Sample;
    }
}

CQelString CHttpCacheManagementPage::CData::GetText(int, int column) {
    if (column == 0)
        return m_Label;
    const CQelString& text = column == 1 ? m_Value : m_Sample;
    if (column > 2)
        return CQelString("");
    if (column == 1 && m_nKind == eKindPassword)
        return CQelString("********");
    if (m_nKind == eKindSwitch && (text == "true" || text == "false"))
        return Tr(text == "true" ? "on" : "off");
    if (m_nKind == eKindAction) {
        const int i = ActionIndex(text);
        if (i >= 0)
            return Tr(kActionTexts[i]);
    }
    return text;
}

void CHttpCacheManagementPage::CData::GetSpan(int, int column, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
    if (m_nKind != eKindTop && m_nKind != eKindCache)
        return;
    if (column == 0)
        *columns = 3;
    else
        *columns = -column, *rows = 0;
}

int CHttpCacheManagementPage::CData::GetEditKind(int, int column) {
    if (m_nKind == eKindCache)
        return column == 0 ? eEditText : eEditNone;
    if (column != 1)
        return eEditNone;
    switch (m_nKind) {
    case eKindSize:
    case eKindText:
    case eKindNumber:
    case eKindMask:
        return eEditText;
    case eKindPassword:
        return eEditPassword;
    case eKindSwitch:
    case eKindAction:
        return eEditDropList;
    case eKindFile:
    case eKindSubst:
    case eKindDomainFile:
    case eKindUrlFile:
        ChooseFile();
        return eEditSave;
    default:
        return eEditNone;
    }
}

bool CHttpCacheManagementPage::CData::ChooseFile() {
    const CQelString cwd = CQelFile::GetCwd();
    const char* fallback = m_nKind == eKindFile         ? "cache.dat"
                           : m_nKind == eKindSubst      ? "404.txt"
                           : m_nKind == eKindDomainFile ? "domainblacklist"
                                                        : "urlblacklist";
    QString start;
    if (!(m_Value.Length() == 0 && m_nKind == eKindSubst)) {
        QString value = QelStringToCString(m_Value);
        value.replace(QLatin1Char('\\'), QLatin1Char('/'));
        start = QDir::isAbsolutePath(value) ? value : ProgramFolder() + value;
        if (start.endsWith(QLatin1Char('/')) || QFileInfo(start).isDir()) {
            if (!start.endsWith(QLatin1Char('/')))
                start += QLatin1Char('/');
            start += QString::fromLatin1(fallback);
        }
    }
    const char* filter = m_nKind == eKindFile    ? "All files (*.*)%1*.*%1Cache files (*.dat)%1*.dat%1"
                         : m_nKind == eKindSubst ? "All files (*.*)%1*.*%1Text files (*.txt)%1*.txt%1"
                                                 : "All files (*.*)%1*.*%1";
    CQelString pairs = Tr(filter);
    pairs.Replace(CQelString("%1"), CQelString("\0", 1));
    g_FileChooserFilter = pairs;
    const char* title = m_nKind == eKindFile         ? "Choose output cache file name"
                        : m_nKind == eKindSubst      ? "Choose resource file name for HTTP replay"
                        : m_nKind == eKindDomainFile ? "Choose domain black list file"
                                                     : "Choose url black list file";
    if (m_nKind == eKindFile)
        g_FileChooserWriteTitle = Tr(title);
    else
        g_FileChooserReadTitle = Tr(title);
    CQelString path = CStringToQelString(start);
    const bool chosen =
        ChooseFileName(path, m_nKind == eKindFile ? 'w' : 'r', CQelString(fallback), start.isEmpty() ? 1 : 0);
    if (chosen)
        m_Value = CStringToQelString(RelativeToProgram(QelStringToCString(path)));
    CQelFile::chdir(cwd);
    return chosen;
}

void CHttpCacheManagementPage::CData::FillCombo(int, int, QComboBox* combo) {
    combo->clear();
    if (m_nKind == eKindSwitch) {
        combo->addItem(TrQ("on"));
        combo->addItem(TrQ("off"));
        combo->setCurrentIndex(m_Value == "false" ? 1 : 0);
        return;
    }
    for (const char* choice : kActionChoices)
        combo->addItem(TrQ(choice));
    const int i = ActionIndex(m_Value);
    combo->setCurrentIndex(i >= 0 ? i : 0);
}

void CHttpCacheManagementPage::CData::SetEditorText(int row, int column, QWidget* editor) {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit != nullptr && m_nKind == eKindPassword) {
        edit->setText(QelStringToCString(m_Value));
        return;
    }
    COptionsListDataItem::SetEditorText(row, column, editor);
}

void CHttpCacheManagementPage::CData::CommitText(int, int, QLineEdit* edit) {
    const CQelString text = CStringToQelString(edit->text());
    if (m_nKind == eKindSize || m_nKind == eKindNumber) {
        long long n = 0;
        if (ReadWhole(text, &n) && (m_nKind == eKindNumber || n >= 0))
            m_Value = CQelString(std::to_string(n).c_str());
        return; // anything else keeps the value
    }
    m_Value = text.Length() > 0 ? text : CQelString("");
    if (m_nKind == eKindCache)
        m_Label = m_Value;
}

void CHttpCacheManagementPage::CData::CommitCombo(int, int, QComboBox* combo) {
    const int i = combo->currentIndex();
    if (m_nKind == eKindSwitch)
        m_Value = CQelString(i == 0 ? "true" : "false");
    else
        m_Value = CQelString(i >= 0 && i < 7 ? kActions[i] : "?");
}

// ---- the grid

CHttpCacheManagementPage::CListData::CListData() {
    SetColumn(0, CQelString("Name"), 300);
    SetColumn(1, CQelString("Value"), 100);
    SetColumn(2, CQelString("Default"), 100);
    SetSize(3, 0);
}

CHttpCacheManagementPage::CData CHttpCacheManagementPage::CListData::Row(int row) const {
    CData d;
    GetRecord(row, &d);
    return d;
}

void CHttpCacheManagementPage::CListData::MoveBlock(int from, int count, int to) {
    if (from == to || count < 1)
        return;
    std::vector<CData> block;
    for (int r = from; r < from + count; ++r)
        block.push_back(Row(r));
    if (to < from)
        for (int r = from - 1; r >= to; --r)
            MoveRecord(r, r + count);
    else
        for (int r = from + count; r < to + count; ++r)
            MoveRecord(r, r - count);
    for (int i = 0; i < count; ++i) {
        if (block[i].m_pItem != nullptr)
            block[i].m_pItem->row = to + i;
        m_Rows.Add(to + i, block[i], 1);
    }
    RecalcRows(false);
}

void CHttpCacheManagementPage::CListData::OnEndEdit(int row, int, bool) {
    const CData d = Row(row);
    if (d.m_nKind != eKindAction || d.m_pItem == nullptr || d.m_pItem->parent == nullptr)
        return;
    const bool redirect = d.m_Value == "RedirectToIpPort", basic = d.m_Value == "BasicAthorization";
    if (!redirect && !basic)
        return;
    bool hasRedirect = false, hasUser = false, hasPassword = false;
    for (HTreeItem* s = GetNextSiblingItem(d.m_pItem); s != nullptr; s = GetNextSiblingItem(s)) {
        const CData r = Row(s->row);
        hasRedirect = hasRedirect || r.m_Attribute == "RedirectToIpPort";
        hasUser = hasUser || r.m_Attribute == "User";
        hasPassword = hasPassword || r.m_Attribute == "Password";
    }
    HTreeItem* group = d.m_pItem->parent;
    if (redirect && !hasRedirect)
        Add(group, CData(eKindText, "RedirectToIpPort", Tr("Redirect to local IP:Port"),
                         CQelString("127.0.0.1:8080"), CQelString("127.0.0.1:8080")));
    if (basic && !hasUser)
        Add(group, CData(eKindText, "User", Tr("User name"), CQelString(""), CQelString("")));
    if (basic && !hasPassword)
        Add(group, CData(eKindPassword, "Password", Tr("Password"), CQelString(""), CQelString("")));
    RecalcRows(false);
}

// ---- the page

CHttpCacheManagementPage::CHttpCacheManagementPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    m_Data.SetColumnWidth(0, m_Data.GetColumnWidth(1) * 3);
    m_Timer.setInterval(eTimerMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { UpdateStatistics(); });
}

CHttpCacheManagementPage::~CHttpCacheManagementPage() {
    m_Timer.stop();
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CHttpCacheManagementPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(TrQ("HTTP cache"));
    m_Data.SetColumnTitle(0, Tr("Name"));
    m_Data.SetColumnTitle(1, Tr("Value"));
    m_Data.SetColumnTitle(2, Tr("Sample"));
    m_Data.SetColumnWidth(1, m_Data.GetColumnWidth(1) * 2);
    m_pList = ZtMakePageList(this, eIdList, &m_Data, true);
    m_pList->SetStyleFlag(true);
    resizeEvent(nullptr);
    FillList();
}

void CHttpCacheManagementPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

int CHttpCacheManagementPage::OnSetActive() {
    if (!m_Timer.isActive())
        m_Timer.start();
    UpdateStatistics();
    return 1;
}

int CHttpCacheManagementPage::OnKillActive() {
    OnApply();
    m_Timer.stop();
    return 1;
}

int CHttpCacheManagementPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CHttpCacheManagementPage::OnHelp() {
    ZtShowHelp("#HTTP_cache");
}

CQelMLLDataInterface::HTreeItem* CHttpCacheManagementPage::AddCacheRows(const CQelString& name,
                                                                        const CQelString& file,
                                                                        const CQelString& size) {
    CQelMLLDataInterface::HTreeItem* top = m_Data.GetItem(0);
    CQelMLLDataInterface::HTreeItem* cache =
        m_Data.Add(top, CData(eKindCache, "Name", name, name, CQelString("")));
    m_Data.Add(cache, CData(eKindFile, "FileName", Tr("File name"), file, CQelString("cache1.dat")));
    m_Data.Add(cache, CData(eKindSize, "Size", Tr("File size, MB"), size, CQelString("100")));
    const char* const stats[][2] = {{"Completed count/size/%", "StatCompleted"},
                                    {"Incompleted count/size/%", "StatInCompleted"},
                                    {"Segments info count/size/%", "StatSegments"},
                                    {"Total count/size/%", "StatTotal"}};
    for (int i = 0; i < 4; ++i)
        m_Data.Add(cache, CData(eKindStatCompleted + i, stats[i][1], Tr(stats[i][0]), CQelString(""),
                                CQelString("")));
    return cache;
}

void CHttpCacheManagementPage::FillList() {
    if (m_Data.IsEditing())
        m_Data.EndEdit(true);
    while (m_Data.GetRowCount() > 0)
        m_Data.RemoveItem(0);
    if (CQelMLLDataInterface::HTreeItem* top =
            m_Data.Add(nullptr, CData(eKindTop, "", Tr("HTTP cache"), CQelString(""), CQelString(""))))
        top->expanded = 1;
    const CQelXmlNode root = m_pDoc != nullptr ? CQelXmlNode(m_pDoc->GetRootElement()) : CQelXmlNode();
    const CQelXmlNode http = root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString("HttpCache"));
    for (CQelXmlNode c = http.IsNull() ? CQelXmlNode() : http.FindChild(CQelString("Cache")); !c.IsNull();
         c = c.NextWithSameName()) {
        CQelMLLDataInterface::HTreeItem* cache =
            AddCacheRows(Attr(c, "Name"), Attr(c, "FileName"), Attr(c, "Size"));
        for (CQelXmlNode u = c.FindChild(CQelString("UrlList")); !u.IsNull(); u = u.NextWithSameName()) {
            CQelMLLDataInterface::HTreeItem* group =
                m_Data.Add(cache, CData(eKindUrls, "", Tr("Custom URLs"), CQelString(""), CQelString("")));
            const CData action(eKindAction, "UseCache", Tr("Use cache"), Attr(u, "UseCache"),
                               CQelString("true"));
            m_Data.Add(group, action);
            // The parameter rows follow the action as it reads, in any letter case.
            if (action.m_Value == "RedirectToIpPort")
                m_Data.Add(group, CData(eKindText, "RedirectToIpPort", Tr("Redirect to local IP:Port"),
                                        Attr(u, "RedirectToIpPort"), CQelString("127.0.0.1:8080")));
            if (action.m_Value == "BasicAthorization") {
                m_Data.Add(group, CData(eKindText, "User", Tr("User name"), Attr(u, "User"), CQelString("")));
                m_Data.Add(group, CData(eKindPassword, "Password", Tr("Password"), Attr(u, "Password"),
                                        CQelString("")));
            }
            m_Data.Add(group, CData(eKindSubst, "SubstResFile", Tr("Subst by resource file"),
                                    Attr(u, "SubstResFile"), CQelString("Data\\404.txt")));
            m_Data.Add(group, CData(eKindNumber, "MaxObjSize", Tr("Max object size"), Attr(u, "MaxObjSize"),
                                    Tr("-1 - default")));
            bool found = false;
            u.GetAttribute(CQelString("BlockReferer"), &found);
            if (found)
                m_Data.Add(group, CData(eKindText, "BlockReferer", Tr("Referer:"), Attr(u, "BlockReferer"),
                                        CQelString(kReferer)));
            u.GetAttribute(CQelString("BlockUserAgent"), &found);
            if (found)
                m_Data.Add(group, CData(eKindText, "BlockUserAgent", Tr("User-Agent:"),
                                        Attr(u, "BlockUserAgent"), CQelString(kUserAgent)));
            m_Data.Add(group, CData(eKindSwitch, "IgnoreServerIp", Tr("Ignore server IP"),
                                    Attr(u, "IgnoreServerIp"), Tr(kIgnoreIpSample)));
            if (Attr(u, "IgnoreNoCache").Length() > 0)
                m_Data.Add(group, CData(eKindSwitch, "IgnoreNoCache", Tr("Ignore \"no-cache\" directive"),
                                        Attr(u, "IgnoreNoCache"), Tr(kIgnoreNoCacheSample)));
            for (CQelXmlNode e = u.GetFirstChild(); !e.IsNull(); e = e.GetNextSibling()) {
                const CQelString name = e.GetName();
                if (name == "Url")
                    m_Data.Add(group,
                               CData(eKindMask, "Mask", Tr("URL mask"), Attr(e, "Mask"), Tr(kUrlExample)));
                else if (name == "Domain")
                    m_Data.Add(group, CData(eKindMask, "DomainMask", Tr("Domain mask"), Attr(e, "DomainMask"),
                                            Tr(kDomainExample)));
                else if (name == "DomainListFromFile")
                    m_Data.Add(group, CData(eKindDomainFile, "DomainFileName", Tr("Domains list file name"),
                                            Attr(e, "DomainFileName"), Tr("blacklists\\category\\domains")));
                else if (name == "UrlListFromFile")
                    m_Data.Add(group, CData(eKindUrlFile, "UrlFileName", Tr("URLs list file name"),
                                            Attr(e, "UrlFileName"), Tr("blacklists\\category\\urls")));
            }
        }
    }
    m_bFilled = true;
    m_Data.RecalcRows(false);
    m_Data.Redraw();
}

void CHttpCacheManagementPage::UpdateStatistics() {
    bool changed = false;
    CQelString cacheName;
    for (int r = 0; r < m_Data.GetRowCount(); ++r) {
        CData d = m_Data.Row(r);
        if (d.m_nKind == eKindCache)
            cacheName = d.m_Value;
        if (d.m_nKind < eKindStatCompleted || d.m_nKind > eKindStatTotal)
            continue;
        CQelXmlNode cache;
        {
            CGuiDataLock hold("CHttpCacheManagementPage::OnTimer()");
            const CQelXmlNode root = GuiStateDocument.GetRootElement();
            const CQelXmlNode info = root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString("CacheInfo"));
            if (!info.IsNull())
                cache = info.FindChildByAttribute(CQelString("cache"), CQelString("Name"), cacheName);
        }
        CQelString value(""), sample("");
        if (!cache.IsNull()) {
            auto read = [&](const char* name) {
                int64_t v = 0;
                return XmlGetAttrInt64(cache, name, &v) ? v : int64_t(0);
            };
            static const char* const pairs[][2] = {{"CompletedFiles", "CompletedSize"},
                                                   {"InCompletedFiles", "InCompletedSize"},
                                                   {"nSegmentsListsFiles", "SegmentsListsSize"},
                                                   {"nFiles", "UsedSize"}};
            const int i = d.m_nKind - eKindStatCompleted;
            const int64_t count = read(pairs[i][0]), size = read(pairs[i][1]), fileSize = read("FileSize");
            QString text;
            // Without a file size there is no share to show.
            if (fileSize != 0)
                text = TrQ("%1 / %2 = %3%%")
                           .arg(count)
                           .arg(QString::fromStdString(Grouped(size)))
                           .arg(QString::number(double(size) * 100.0 / double(fileSize), 'f', 2))
                           .replace(QStringLiteral("%%"), QStringLiteral("%"));
            else
                text = TrQ("%1 / %2").arg(count).arg(QString::fromStdString(Grouped(size)));
            value = CStringToQelString(text);
            if (d.m_nKind == eKindStatTotal) {
                int32_t refs = 0;
                if (!XmlGetAttrInt(cache, "nRefs", &refs))
                    refs = 0;
                sample = CStringToQelString(TrQ("Refs: %1").arg(refs));
            }
        }
        if (!(d.m_Value == value) || !(d.m_Sample == sample)) {
            d.m_Value = value;
            d.m_Sample = sample;
            m_Data.Put(r, d);
            changed = true;
        }
    }
    if (changed && m_pList != nullptr)
        m_pList->Invalidate(true);
}

bool CHttpCacheManagementPage::CheckUnique() {
    std::set<std::string> names, files;
    for (int r = 0; r < m_Data.GetRowCount(); ++r) {
        const CData d = m_Data.Row(r);
        std::set<std::string>* seen = d.m_nKind == eKindCache  ? &names
                                      : d.m_nKind == eKindFile ? &files
                                                               : nullptr;
        if (seen == nullptr)
            continue;
        std::string key = QelStringToCString(d.m_Value).toLower().toStdString();
        if (d.m_nKind == eKindFile)
            key = QDir::cleanPath(QString::fromStdString(key).replace(QLatin1Char('\\'), QLatin1Char('/')))
                      .toStdString();
        if (!seen->insert(key).second) {
            // Two caches on one name or one file would corrupt each other.
            const QString text = (d.m_nKind == eKindCache
                                      ? TrQ("Two HTTP caches are named \"%1\": give each its own name.")
                                      : TrQ("Two HTTP caches use the file \"%1\": give each its own file."))
                                     .arg(QelStringToCString(d.m_Value));
            ShowMessageBox(this, CMessageBoxText(text), CMessageBoxText(TrQ("HTTP cache")),
                           MB_OK | MB_ICONERROR);
            Select(r, true);
            return false;
        }
    }
    return true;
}

int CHttpCacheManagementPage::OnApply() {
    if (!m_bFilled || m_pDoc == nullptr) // never filled: HttpCache stays as it is
        return PSOD_Page::OnApply();
    if (m_Data.IsEditing())
        m_Data.EndEdit(false);
    if (!CheckUnique())
        return 0;
    UpdateStatistics();
    CQelXmlNode root = m_pDoc->GetRootElement();
    if (root.IsNull())
        return PSOD_Page::OnApply();
    for (CQelXmlNode old = root.FindChild(CQelString("HttpCache")); !old.IsNull();
         old = root.FindChild(CQelString("HttpCache")))
        old.Remove();
    CQelXmlNode http = m_pDoc->CreateElement(CQelString("HttpCache"));
    root.AppendChild(http);
    CQelXmlNode cache, list;
    for (int r = 0; r < m_Data.GetRowCount(); ++r) {
        const CData d = m_Data.Row(r);
        if (d.m_nKind == eKindTop)
            continue;
        if (d.m_nKind == eKindCache) {
            cache = m_pDoc->CreateElement(CQelString("Cache"));
            http.AppendChild(cache);
            list = CQelXmlNode();
        } else if (d.m_nKind == eKindUrls) {
            list = m_pDoc->CreateElement(CQelString("UrlList"));
            cache.AppendChild(list);
            continue;
        }
        const bool inList = !list.IsNull() && d.m_pItem != nullptr && d.m_pItem->parent != nullptr &&
                            m_Data.Row(d.m_pItem->parent->row).m_nKind == eKindUrls;
        if (!inList && d.m_nKind != eKindCache)
            list = CQelXmlNode();
        if (inList && (d.m_nKind == eKindMask || d.m_nKind == eKindDomainFile || d.m_nKind == eKindUrlFile)) {
            const char* element =
                d.m_nKind == eKindMask
                    ? (d.m_Attribute == "Mask" ? "Url" : "Domain")
                    : (d.m_Attribute == "DomainFileName" ? "DomainListFromFile" : "UrlListFromFile");
            CQelXmlNode e = m_pDoc->CreateElement(CQelString(element));
            e.SetAttribute(d.m_Attribute, d.m_Value);
            list.AppendChild(e);
        } else if (d.m_Attribute.Length() > 0) {
            (inList ? list : cache).SetAttribute(d.m_Attribute, d.m_Value);
        }
    }
    return PSOD_Page::OnApply();
}

int CHttpCacheManagementPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    // the editors and the menu run after the click's own handling
    return ZtQueueListClick(this, list, code, [this](int click, int row, int column) {
        if (click == NM_DBLCLK)
            OnDoubleClick(row, column);
        else
            OnContextMenu(row, column);
    });
}

std::vector<CZtMenuItem> CHttpCacheManagementPage::MenuItems(int row) {
    if (row < 0 || row >= m_Data.GetRowCount())
        return {};
    const CData d = m_Data.Row(row);
    switch (d.m_nKind) {
    case eKindTop:
        return {{eCmdAddCache, TrQ("Add new HTTP cache with specific name")}};
    case eKindCache:
        return {{eCmdEditName, TrQ("Edit name")},
                {eCmdAddUrls, TrQ("Add new custom URLs")},
                {eCmdPrune, TrQ("Remove incomplete")},
                {0, QString()},
                {eCmdCleanup, TrQ("Cleanup cache")},
                {eCmdRemoveCache, TrQ("Remove this cache")},
                {0, QString()},
                {eCmdAddBlacklist, TrQ("Add new blacklist URLs and domains")}};
    case eKindUrls: {
        std::vector<CZtMenuItem> items = {
            {eCmdAddMask, TrQ("Add new custom URL")},
            {eCmdAddDomainMask, TrQ("Add new custom domain")},
            {0, QString()},
            {eCmdAddUrlFile, TrQ("Add new URL file list")},
            {eCmdAddDomainFile, TrQ("Add new domains file list")},
            {0, QString()},
            {eCmdImportUrlFiles, TrQ("Import URL file lists from a folder selected")},
            {eCmdImportDomainFiles, TrQ("Import domains file list from a folder selected")},
            {0, QString()}};
        bool referer = false, agent = false, ignoreIp = false, noCache = false;
        for (CQelMLLDataInterface::HTreeItem* c = m_Data.GetChildItem(d.m_pItem); c != nullptr;
             c = m_Data.GetNextSiblingItem(c)) {
            const CData r = m_Data.Row(c->row);
            referer = referer || (r.m_nKind == eKindText && r.m_Attribute == "BlockReferer");
            agent = agent || (r.m_nKind == eKindText && r.m_Attribute == "BlockUserAgent");
            ignoreIp = ignoreIp || (r.m_nKind == eKindSwitch && r.m_Attribute == "IgnoreServerIp");
            noCache = noCache || (r.m_nKind == eKindSwitch && r.m_Attribute == "IgnoreNoCache");
        }
        if (!referer)
            items.push_back({eCmdAddReferer, TrQ("Replace cross-domain \"Referer:\" field in request")});
        if (!agent)
            items.push_back({eCmdAddUserAgent, TrQ("Replace \"User-Agent:\" field in request")});
        if (!ignoreIp)
            items.push_back({eCmdAddIgnoreIp, TrQ("Ignore server IP")});
        if (!noCache)
            items.push_back({eCmdAddIgnoreNoCache, TrQ("Ignore \"no-cache\" directive")});
        items.push_back({0, QString()});
        items.push_back({eCmdUp, TrQ("Move up")});
        items.push_back({eCmdDown, TrQ("Move down")});
        items.push_back({0, QString()});
        items.push_back({eCmdRemoveUrls, TrQ("Remove this URLs")});
        return items;
    }
    case eKindMask:
    case eKindDomainFile:
    case eKindUrlFile:
        return {{eCmdUp, TrQ("Move up")},
                {eCmdDown, TrQ("Move down")},
                {0, QString()},
                {eCmdRemoveEntry, TrQ("Remove URL")}};
    case eKindText:
        if (d.m_Attribute == "BlockReferer" || d.m_Attribute == "BlockUserAgent")
            return {{eCmdRemove, TrQ("Remove")}};
        return {};
    default:
        return {};
    }
}

void CHttpCacheManagementPage::OnContextMenu(int row, int) {
    ZtGridRowMenu(this, row);
}

void CHttpCacheManagementPage::Select(int row, bool scroll) {
    ZtSelectGridRow(m_pList, m_Data, row, scroll);
}

CQelMLLDataInterface::HTreeItem* CHttpCacheManagementPage::AddUrlGroup(CQelMLLDataInterface::HTreeItem* cache,
                                                                       bool blacklist) {
    static bool s_bCustomUsed = false, s_bBlacklistUsed = false;
    bool& used = blacklist ? s_bBlacklistUsed : s_bCustomUsed;
    const char* subst = blacklist ? "html\\403-BlockedByFilter.txt" : "Data\\404.txt";
    cache->expanded = 1;
    CQelMLLDataInterface::HTreeItem* group =
        m_Data.Add(cache, CData(eKindUrls, "", Tr("Custom URLs"), CQelString(""), CQelString("")));
    group->expanded = 1;
    const char* action = blacklist ? "SubstWithMacros" : "true";
    m_Data.Add(group,
               CData(eKindAction, "UseCache", Tr("Use cache"), CQelString(action), CQelString(action)));
    m_Data.Add(group, CData(eKindSubst, "SubstResFile", Tr("Subst by resource file"),
                            CQelString(used ? "" : subst), CQelString(subst)));
    used = true;
    m_Data.Add(group,
               CData(eKindNumber, "MaxObjSize", Tr("Max object size"), CQelString("-1"), Tr("-1 - default")));
    if (blacklist)
        m_Data.Add(group, CData(eKindSwitch, "IgnoreNoCache", Tr("Ignore \"no-cache\" directive"),
                                CQelString("true"), Tr(kIgnoreNoCacheSample)));
    return group;
}

CHttpCacheManagementPage::CData CHttpCacheManagementPage::EntryRow(int32_t command) const {
    switch (command) {
    case eCmdAddMask:
        return CData(eKindMask, "Mask", Tr("URL mask"), CQelString("*"), Tr(kUrlExample));
    case eCmdAddDomainMask:
        return CData(eKindMask, "DomainMask", Tr("Domain mask"), CQelString("*"), Tr(kDomainExample));
    case eCmdAddDomainFile:
        return CData(eKindDomainFile, "DomainFileName", Tr("Domains list file name"), Tr("blacklists"),
                     Tr("blacklists\\category\\domains"));
    case eCmdAddUrlFile:
        return CData(eKindUrlFile, "UrlFileName", Tr("URLs list file name"), Tr("blacklists"),
                     Tr("blacklists\\category\\urls"));
    case eCmdAddReferer:
        return CData(eKindText, "BlockReferer", Tr("Referer:"), CQelString(kReferer), CQelString(kReferer));
    case eCmdAddUserAgent:
        return CData(eKindText, "BlockUserAgent", Tr("User-Agent:"), CQelString(kUserAgent),
                     CQelString(kUserAgent));
    case eCmdAddIgnoreIp:
        return CData(eKindSwitch, "IgnoreServerIp", Tr("Ignore server IP"), CQelString("false"),
                     Tr(kIgnoreIpSample));
    default:
        return CData(eKindSwitch, "IgnoreNoCache", Tr("Ignore \"no-cache\" directive"), CQelString("false"),
                     Tr(kIgnoreNoCacheSample));
    }
}

void CHttpCacheManagementPage::Import(int row, bool urls) {
    CQelMLLDataInterface::HTreeItem* group = m_Data.GetItem(row);
    group->expanded = 1;
    QString start = QDir::currentPath();
    if (QFileInfo(start + QStringLiteral("/blacklists")).isDir())
        start += QStringLiteral("/blacklists");
    CQelString folder;
    if (!ChooseFolderName(this, CStringToQelString(start), folder))
        return;
    const QString base = QelStringToCString(folder);
    const QString needle = urls ? QStringLiteral("url") : QStringLiteral("domain");
    const int baseDepth = QDir::cleanPath(base).count(QLatin1Char('/'));
    QStringList found;
    QDirIterator it(base, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (QDir::cleanPath(info.absolutePath()).count(QLatin1Char('/')) - baseDepth >= 10)
            continue; // ten levels at most
        // list files only: a folder named after its lists is no list
        if (!info.isFile() || !info.fileName().contains(needle, Qt::CaseInsensitive))
            continue;
        found << path;
    }
    found.sort();
    int last = -1;
    for (const QString& path : found) {
        CData entry = EntryRow(urls ? eCmdAddUrlFile : eCmdAddDomainFile);
        entry.m_Value = CStringToQelString(RelativeToProgram(path));
        last = m_Data.Add(group, entry)->row;
    }
    if (last >= 0) {
        m_Data.RecalcRows(true);
        Select(last, true);
    }
}

void CHttpCacheManagementPage::DoCommand(int32_t command, int row) {
    if (command == 0 || row < 0 || row >= m_Data.GetRowCount())
        return;
    SetModified(1); // every command of the menu edits the page's section
    CQelMLLDataInterface::HTreeItem* item = m_Data.GetItem(row);
    const CData d = m_Data.Row(row);
    switch (command) {
    case eCmdAddCache: {
        // the first name and file that no cache has: two caches on one file corrupt it
        std::set<std::string> names, files;
        for (int r = 0; r < m_Data.GetRowCount(); ++r) {
            const CData c = m_Data.Row(r);
            if (c.m_nKind == eKindCache)
                names.insert(QelStringToCString(c.m_Value).toLower().toStdString());
            if (c.m_nKind == eKindFile)
                files.insert(QelStringToCString(c.m_Value).toLower().toStdString());
        }
        int n = 1;
        while (names.count("cache" + std::to_string(n)) != 0 ||
               files.count("cache" + std::to_string(n) + ".dat") != 0)
            ++n;
        const std::string name = "cache" + std::to_string(n);
        CQelMLLDataInterface::HTreeItem* cache =
            AddCacheRows(CQelString(name.c_str()), CQelString((name + ".dat").c_str()), CQelString("100"));
        cache->expanded = 1;
        CQelMLLDataInterface::HTreeItem* group =
            m_Data.Add(cache, CData(eKindUrls, "", Tr("Custom URLs"), CQelString(""), CQelString("")));
        group->expanded = 1;
        m_Data.Add(group,
                   CData(eKindAction, "UseCache", Tr("Use cache"), CQelString("true"), CQelString("true")));
        m_Data.Add(group, CData(eKindSubst, "SubstResFile", Tr("Subst by resource file"),
                                CQelString("Data\\404.txt"), CQelString("Data\\404.txt")));
        m_Data.Add(group, CData(eKindNumber, "MaxObjSize", Tr("Max object size"), CQelString("-1"),
                                Tr("-1 - default")));
        m_Data.Add(group, EntryRow(eCmdAddMask));
        m_Data.RecalcRows(true);
        Select(cache->row, true);
        m_Data.BeginEdit(cache->row, 0);
        break;
    }
    case eCmdEditName:
        m_Data.RecalcRows(true);
        Select(row, true);
        m_Data.BeginEdit(row, 0);
        break;
    case eCmdAddUrls:
    case eCmdAddBlacklist: {
        CQelMLLDataInterface::HTreeItem* group = AddUrlGroup(item, command == eCmdAddBlacklist);
        if (command == eCmdAddBlacklist) {
            m_Data.RecalcRows(true);
            Select(group->row, true);
            break;
        }
        CQelMLLDataInterface::HTreeItem* mask = m_Data.Add(group, EntryRow(eCmdAddMask));
        m_Data.RecalcRows(true);
        Select(mask->row, true);
        m_Data.BeginEdit(mask->row, 1);
        break;
    }
    case eCmdPrune:
    case eCmdCleanup: {
        CQelXmlDocument doc;
        CQelXmlNode root = doc.CreateElement(CQelString("GuiCommands"));
        doc.AppendChild(root);
        CQelXmlNode c =
            doc.CreateElement(CQelString(command == eCmdPrune ? "PruneHttpCache" : "CleanupHttpCache"));
        c.SetAttribute(CQelString("Name"), d.m_Value);
        root.AppendChild(c);
        s_SendCommand(doc.Write()); // one blank a level, "\n" line ends
        return;
    }
    case eCmdAddMask:
    case eCmdAddDomainMask:
    case eCmdAddUrlFile:
    case eCmdAddDomainFile:
    case eCmdAddReferer:
    case eCmdAddUserAgent:
    case eCmdAddIgnoreIp:
    case eCmdAddIgnoreNoCache: {
        item->expanded = 1;
        CQelMLLDataInterface::HTreeItem* added = m_Data.Add(item, EntryRow(command));
        m_Data.RecalcRows(true);
        Select(added->row, true);
        m_Data.BeginEdit(added->row, 1);
        break;
    }
    case eCmdImportUrlFiles:
    case eCmdImportDomainFiles:
        Import(row, command == eCmdImportUrlFiles);
        break;
    case eCmdUp:
    case eCmdDown: {
        auto same = [&](int32_t kind) { return kind == d.m_nKind; };
        CQelMLLDataInterface::HTreeItem* other = item;
        do
            other = command == eCmdUp ? m_Data.GetPrevSiblingItem(other) : m_Data.GetNextSiblingItem(other);
        while (other != nullptr && !same(m_Data.Row(other->row).m_nKind));
        if (other == nullptr)
            return;
        const int count = m_Data.GetSubtreeCounts(item, nullptr);
        const int to =
            command == eCmdUp ? other->row : other->row + m_Data.GetSubtreeCounts(other, nullptr) - count;
        m_Data.MoveBlock(row, count, to);
        m_Data.RecalcRows(true);
        Select(to, true);
        break;
    }
    case eCmdRemoveCache:
    case eCmdRemoveUrls:
    case eCmdRemoveEntry:
    case eCmdRemove:
        m_Data.RemoveItem(row);
        break;
    default:
        return;
    }
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void CHttpCacheManagementPage::OnDoubleClick(int row, int column) {
    if (row <= 0 || row >= m_Data.GetRowCount() || m_Data.Row(row).m_nKind == eKindCache)
        return;
    m_Data.BeginEdit(row, column);
}
