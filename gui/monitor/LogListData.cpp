// The log views' shared row store, find, save and drawing.

#include "gui/monitor/LogListData.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelGlobalNamedLock.h"
#include "foundation/core/QelWildcard.h"
#include "foundation/core/QelWin32Lock.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

void CZtLogListBase::LockData(const char* /*file*/, int /*line*/) {
    if (CQelWin32Lock* lock = QelGlobalNamedLockCtl(true))
        lock->Lock(-1);
}

void CZtLogListBase::UnlockData() {
    QelGlobalNamedLockCtl(false, "CZtLogListBase::UnlockData()", __LINE__);
}

int CZtLogListBase::GetFixedRowHeight(QPainter& dc) {
    return QelLineHeight(dc) + 2;
}

int CZtLogListBase::PreTranslateMessage(QEvent* event) {
    if (event == nullptr || event->type() != QEvent::KeyPress)
        return 0;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F3)
        return 0;
    if (key->modifiers() & Qt::ShiftModifier)
        Find(-1, -1);
    else
        Find(1, 1);
    return 0;
}

int CZtLogListBase::GetRowNumberBase() {
    return GetBase();
}

int32_t CZtLogListBase::GetBase() {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    return m_nBase;
}

void CZtLogListBase::AfterStore(int n, int s0, const std::function<void(int32_t key)>& dropOldest) {
    if (n < m_nRowLimit) {
        const int s = GetCurSel();
        if (s == n - 1) {
            SetCurSel(n, true);
            EnsureVisible(n);
        } else {
            SetCurSel(s, true);
            if (s >= 0)
                EnsureVisible(s);
        }
        return;
    }
    dropOldest(m_nBase);
    ++m_nBase;
    ChangeRowCount(0, -1, false);
    if (s0 < 0) {
        SetCurSel(-1, false);
    } else if (s0 == n - 1) {
        SetCurSel(s0, true);
        EnsureVisible(s0);
    } else {
        const int s = s0 > 0 ? s0 - 1 : 0;
        SetCurSel(s, true);
        EnsureVisible(s);
    }
}

std::vector<CQelString> CZtLogListBase::RecordTexts() {
    std::vector<CQelString> texts;
    const int count = std::min(TextColumnCount(), 20);
    for (int c = 0; c < count; ++c)
        texts.push_back(GetCellText(-1, c));
    return texts;
}

namespace {
thread_local const CZtLogListBase::CUserTexts* t_pUserTexts = nullptr;
} // namespace

CZtLogListBase::CUserTextsOnThread::CUserTextsOnThread(const CUserTexts* texts) : m_pSaved(t_pUserTexts) {
    t_pUserTexts = texts;
}

CZtLogListBase::CUserTextsOnThread::~CUserTextsOnThread() {
    t_pUserTexts = m_pSaved;
}

CQelString CZtLogListBase::UserText(int32_t id) {
    if (t_pUserTexts != nullptr) {
        auto it = t_pUserTexts->find(id);
        if (it != t_pUserTexts->end())
            return it->second;
        return CQelString::FormatPositional("%d", TrString("User Id=%1", m_pModule), id);
    }
    // the sheet's name, or its "User Id=" text for an id it does not know
    CQelString name;
    if (m_UserNames && (m_UserNames(id, name) || name.Length() > 0))
        return name;
    return CQelString::FormatPositional("%d", TrString("User Id=%1", m_pModule), id);
}

void CZtLogListBase::SetFindText(const CQelString& text) {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    m_FindText = text;
}

CQelString CZtLogListBase::GetFindText() {
    CQelMLLLockHolder hold(this, __FILE__, __LINE__);
    return m_FindText;
}

bool CZtLogListBase::RowMatchesFind(int row) {
    const int count = TextColumnCount();
    std::string joined;
    for (int c = 0; c < count; ++c) {
        const CQelString text = GetCellText(row, c);
        if (m_FindText.Length() == 0 || text.View().find(m_FindText.View()) != std::string_view::npos ||
            QelWildcardMatchUtf8(text, m_FindText))
            return true;
        if (c > 0)
            joined += ' ';
        joined += text.View();
    }
    return count > 1 && QelWildcardMatchUtf8(CQelString(joined.data(), int32_t(joined.size())), m_FindText);
}

bool CZtLogListBase::Find(int direction, int offset) {
    if (direction == 0)
        return false;
    bool found = false;
    {
        CQelMLLLockHolder hold(this, __FILE__, __LINE__);
        const int rows = GetRowCount();
        int i = GetCurSel() + offset;
        for (; direction < 0 ? i >= 0 : i < rows; i += direction < 0 ? -1 : 1) {
            if (i < 0 || i >= rows)
                continue;
            if (RowMatchesFind(i)) {
                SetCurSel(i, true);
                EnsureVisible(i);
                found = true;
                break;
            }
        }
    }
    PaintNow();
    return found;
}

void CZtLogListBase::PaintNow() {
    if (CQelMultiLineList* list = GetList())
        list->Tick();
}

CQelString CZtLogListBase::SaveLine(int row) {
    std::string line;
    const int count = TextColumnCount();
    for (int c = 0; c < count; ++c) {
        if (c > 0)
            line += '\t';
        line += CleanField(GetCellText(row, c)).View();
    }
    return CQelString(line.data(), int32_t(line.size()));
}

CQelString CZtLogListBase::CleanField(const CQelString& text) {
    const std::string_view in = text.View();
    if (in.find_first_of("\r\n\t") == std::string_view::npos)
        return text;
    std::string out;
    out.reserve(in.size());
    for (char c : in)
        if (c != '\r' && c != '\n' && c != '\t')
            out += c;
    return CQelString(out.data(), int32_t(out.size()));
}

void CZtLogListBase::SaveToFile(const CQelString& path, bool byteOrderMark) {
    std::string all;
    {
        CQelMLLLockHolder hold(this, __FILE__, __LINE__);
        const int rows = GetRowCount();
        all.reserve(size_t(rows) * 96);
        for (int i = 0; i < rows; ++i) {
            all += SaveLine(i).View();
            all += "\r\n";
        }
    }
    CQelFile file(path, "WCD|SrSw", true);
    if (byteOrderMark) {
        const CQelString bom = GetUtf8ByteOrderMark();
        file.Write(bom.CStr(), bom.Length());
    }
    size_t at = 0;
    while (at < all.size()) {
        const int32_t piece = int32_t(std::min<size_t>(all.size() - at, 1 << 20));
        if (file.Write(all.data() + at, piece) != piece)
            file.ThrowLastError("write", -1);
        at += size_t(piece);
    }
    file.Close();
}

void CZtLogListBase::DrawCellText(QPainter& dc, QRect cell, const CQelString& text) {
    if (cell.height() > 2)
        cell.setBottom(cell.bottom() - 2);
    if (cell.width() > 10)
        cell.adjust(5, 0, -5, 0);
    const QString shown = QString::fromUtf8(text.View().data(), qsizetype(text.Length()));
    // centred by the text's height; in a list the layout waits until the
    // list's data lock is released, and comes from the list's layout cache
    QelDrawCentredText(dc, cell, Qt::AlignLeft | Qt::AlignTop, shown, 0);
}

void ZtFitColumns(CQelMLLDataInterface& data, const QFont& font, int rowsToMeasure,
                  const std::function<CQelString(int row, int column)>& text, int maxWidth) {
    const QFontMetrics metrics(font);
    const int rows = std::min(data.GetRowCount(), rowsToMeasure);
    for (int c = 0; c < data.GetColumnCount(); ++c) {
        const CQelString title = data.GetColumnTitle(c);
        int width = metrics.horizontalAdvance(QString::fromUtf8(title.View().data(), title.Length())) + 16;
        for (int r = 0; r < rows && text; ++r) {
            const CQelString cell = text(r, c);
            for (const QString& line :
                 QString::fromUtf8(cell.View().data(), cell.Length()).split(QLatin1Char('\n')))
                width = std::max(width, metrics.horizontalAdvance(line) + 12);
        }
        width = std::min(width, maxWidth);
        if (width > data.GetColumnWidth(c))
            data.SetColumnWidth(c, width);
    }
}
