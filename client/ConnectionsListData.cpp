// The client dialog's connection list.
#include "client/ConnectionsListData.h"

#include <QFontMetrics>
#include <QPainter>

#include "client/ClientCredentials.h"
#include "client/ClientShared.h"
#include "client/ClientTexts.h"
#include "client/ZTHttpAuth.h"
#include "gui/framework/QelGuiStrings.h"

namespace {
const char* const kModule = "ZTClientDlg";
}

CConnectionsListData::CConnectionsListData() {
    SetSize(5, 0);
    SetColumn(0, CQelString(ZTTr("Name", kModule).c_str()), 200);
    SetColumn(1, CQelString(ZTTr("Login", kModule).c_str()), 150);
    SetColumn(2, CQelString(ZTTr("Address", kModule).c_str()), 150);
    SetColumn(3, CQelString(ZTTr("Gateway", kModule).c_str()), 100);
    SetColumn(4, CQelString(ZTTr("Startup page", kModule).c_str()), 225);
}

void CConnectionsListData::SetRows(const std::vector<CQelXmlElement>& rows) {
    m_Rows = rows;
    SetSize(5, int(m_Rows.size()));
    Redraw();
}

void CConnectionsListData::AddRow(const CQelXmlElement& row) {
    m_Rows.push_back(row);
    SetSize(5, int(m_Rows.size()));
    Redraw();
}

void CConnectionsListData::RemoveRow(int row) {
    if (row < 0 || row >= int(m_Rows.size()))
        return;
    m_Rows.erase(m_Rows.begin() + row); // later rows move up by one
    SetSize(5, int(m_Rows.size()));
    Redraw();
}

CQelXmlElement CConnectionsListData::Row(int row) const {
    return row >= 0 && row < int(m_Rows.size()) ? m_Rows[size_t(row)] : CQelXmlElement();
}

CQelString CConnectionsListData::CellText(int row, int column) const {
    const CQelXmlElement e = Row(row);
    if (e.IsNull())
        return CQelString();
    switch (column) {
    case 0:
        return e.GetAttribute(CQelString("Name"));
    case 1: {
        CQelString login = e.GetAttribute(CQelString("NewLogin"));
        if (login.Length() == 0)
            login = e.GetAttribute(CQelString("Login"));
        return CredentialText(login);
    }
    case 2:
        return e.GetAttribute(CQelString("Address"));
    case 3:
        return e.GetAttribute(CQelString("Gateway"));
    case 4:
        return e.GetAttribute(CQelString("StartupPage"));
    default:
        return CQelString();
    }
}

int CConnectionsListData::GetFixedRowHeight(QPainter& dc) {
    return QFontMetrics(dc.font()).height() + 8;
}

void CConnectionsListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    const CQelXmlElement e = Row(row);
    if (e.IsNull())
        return;
    dc.save();
    if (column == 0 && !m_Current.IsNull() && e.GetId() == m_Current.GetId()) {
        bool session = false, loggedOn = false;
        {
            std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
            if (g_pClientDlg && g_pClientDlg->m_pSession) {
                session = true;
                loggedOn = g_pClientDlg->m_pSession->IsLoggedOn();
            }
        }
        if (session) {
            dc.fillRect(cell, QColor(loggedOn ? kLoggedOn : kConnecting));
            dc.setPen(Qt::black);
        }
    }
    const QString text = QelStringToCString(CellText(row, column));
    QRect r = cell;
    r.setBottom(r.bottom() - 2);
    const int h = QFontMetrics(dc.font()).height();
    if (h < r.height())
        r.setTop(r.top() + (r.height() - h) / 2);
    if (cell.width() > 7) {
        r.adjust(5, 0, -2, 0);
        dc.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    dc.restore();
}
