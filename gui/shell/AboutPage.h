#pragma once
// CAboutPage: the first page of the main sheet. A band at the top shows the
// program's logo and its version drawn in large red type with a shadow;
// below it a two-column list (CAboutPageListData) of product facts: the
// product line and the web site.

#include <cstdint>

#include <QImage>
#include <QPointer>
#include <QRect>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMLLDataInterface.h"

#include "gui/framework/QelMultiLineList.h"

class CAboutPageListData : public CQelMLLDataInterface {
public:
    struct CData {
        CQelString m_Attribute;
        CQelString m_Value;
    };
    // year: the local year of the product line (below 2010 counts as 2010).
    explicit CAboutPageListData(int32_t year);

    int GetFixedRowHeight(QPainter& dc) override;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    // The row's texts; an empty pair for a row without a record.
    CData Row(int row);

private:
    CQelUnivHash_New<int32_t, CData> m_Rows{16};
};

class CAboutPage : public PSOD_Page {
public:
    static constexpr int32_t kTemplateId = 157;
    // The four colours of the version's copies, lightest (drawn first) to darkest.
    static const uint32_t kVersionColors[4];

    CAboutPage();
    ~CAboutPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;

    CQelMultiLineList* List() const { return m_pList; }
    CAboutPageListData& Data() { return m_Data; }
    const QImage& Logo() const { return m_Logo; }
    // Where the last paint put the logo and the version's text block.
    QRect LogoRect() const { return m_rcLogoDrawn; }
    QRect VersionBlock() const { return m_rcVersionDrawn; }
    // The year the product line shows: the local year, at least 2010.
    static int32_t ProductYear();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bInitialised = false;
    QImage m_Logo;
    QRect m_rcLogo;
    // the page's window owns it: gone when the window is destroyed
    QPointer<CQelMultiLineList> m_pList;
    CAboutPageListData m_Data;
    QRect m_rcLogoDrawn, m_rcVersionDrawn;
};

// The logo picture (509 x 232, 256 colours), drawn in code.
QImage ZtMakeLogo();
