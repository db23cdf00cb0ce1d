// The log views' row store, the common log's text, find, save and the
// cells of the DNS and FTP logs, and the link's rows reaching the lists.

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <QKeyEvent>
#include <gtest/gtest.h>

#include "foundation/core/QelGlobalNamedLock.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Lock.h"
#include "gui/monitor/DnsLogListData.h"
#include "gui/monitor/FtpProtocolListData.h"
#include "gui/monitor/HttpProtocolListData.h"
#include "gui/monitor/MonitorPages.h"
#include "gui/monitor/ProtocolListData.h"
#include "gui/shell/GuiSharedData.h"
#include "tests/support/ScratchFolder.h"

namespace {

std::string Str(const CQelString& s) {
    return std::string(s.View());
}

CProtocolListData::CData Rec(const std::string& text, int64_t time = 1700000000) {
    return CProtocolListData::CData{time, 5, CQelString(text.c_str()), -1, -1};
}

std::vector<std::string> Texts(CProtocolListData& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetRowCount(); ++i)
        out.push_back(Str(list.GetCellText(i, CProtocolListData::eColText)));
    return out;
}

void Fill(CProtocolListData& list, int count) {
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(list.AddRec(Rec("row " + std::to_string(i))));
}

// A list whose table refuses to store, as when memory runs out.
class CFailingList : public CProtocolListData {
public:
    bool m_bFail = false;

protected:
    bool PutRow(int32_t key, const CData& row) override {
        return !m_bFail && CProtocolListData::PutRow(key, row);
    }
};

} // namespace

TEST(LogRowStore, SelectionFollowsAsTheRowsArriveAndLeave) {
    const int kLimit = CZtLogListBase::eRowLimit;
    struct Case {
        const char* name;
        int rowsBefore; // rows before the checked add
        int selected;   // selection before it (-1 none, -2 the last row)
        int expected;   // selection after it
    };
    const Case cases[] = {
        {"below the limit the last row's selection moves to the new row", 10, -2, 10},
        {"below the limit a middle row stays selected", 10, 4, 4},
        {"below the limit nothing selected selects nothing", 10, -1, -1},
        {"the first row of an empty list is selected", 0, -1, 0},
        {"at the limit the last row's selection stays on the newest", kLimit, -2, kLimit - 1},
        {"at the limit a middle row keeps its row, one up", kLimit, 5000, 4999},
        {"at the limit row 0 stays on index 0", kLimit, 0, 0},
        {"at the limit nothing selected stays so", kLimit, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CProtocolListData list;
        Fill(list, c.rowsBefore);
        list.SetCurSel(c.selected == -2 ? c.rowsBefore - 1 : c.selected, false);
        const std::string middle = c.selected >= 0 && c.selected < c.rowsBefore
                                       ? Str(list.GetCellText(c.selected, 1))
                                       : std::string();
        ASSERT_TRUE(list.AddRec(Rec("newest")));
        EXPECT_EQ(list.GetCurSel(), c.expected);
        EXPECT_EQ(list.GetRowCount(), std::min(c.rowsBefore + 1, kLimit));
        EXPECT_EQ(Str(list.GetCellText(list.GetRowCount() - 1, 1)), "newest");
        if (c.selected > 0 && c.selected < c.rowsBefore) {
            EXPECT_EQ(Str(list.GetCellText(list.GetCurSel(), 1)), middle) << "the selection kept its row";
        }
    }
}

TEST(LogRowStore, TheRowAfterTheLimitDropsTheOldestAndTheSaveCountsFromTheBase) {
    CScratchFolder scratch(CScratchFolder::eNone);
    CProtocolListData list;
    Fill(list, CZtLogListBase::eRowLimit + 1);
    EXPECT_EQ(list.GetRowCount(), 10000);
    EXPECT_EQ(list.GetBase(), 1);
    EXPECT_EQ(list.GetRowNumberBase(), 1);
    EXPECT_EQ(list.StoredCount(), 10000u) << "the dropped row left the table";
    EXPECT_EQ(Str(list.GetCellText(0, 1)), "row 1");
    list.SaveToFile(CQelString(scratch.File("log.txt").c_str()));
    const std::string saved = scratch.ReadFile("log.txt");
    ASSERT_GE(saved.size(), 3u);
    EXPECT_EQ(saved.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(saved.substr(3, 8), "[0+1=1] ");
    EXPECT_NE(saved.find("#FFFFFFFF #FFFFFFFF row 1\r\n"), std::string::npos);
    EXPECT_NE(saved.find("[9999+1=10000] "), std::string::npos);
}

TEST(LogRowStore, ASaveOfAnEmptyListIsTheByteOrderMarkAndAnUnwritableFileThrows) {
    CScratchFolder scratch(CScratchFolder::eNone);
    CProtocolListData list;
    list.SaveToFile(CQelString(scratch.File("empty.txt").c_str()));
    EXPECT_EQ(scratch.ReadFile("empty.txt"), "\xEF\xBB\xBF");
    std::ofstream(scratch.File("blocker")) << "a file where a folder would go";
    EXPECT_ANY_THROW(list.SaveToFile(CQelString(scratch.File("blocker/log.txt").c_str())));
}

TEST(LogRowStore, ARowThatCannotBeStoredIsReportedAndLeavesTheList) {
    CFailingList list;
    Fill(list, 3);
    list.SetCurSel(1, false);
    list.m_bFail = true;
    EXPECT_FALSE(list.AddRec(Rec("lost")));
    EXPECT_EQ(list.AddStringEx(CQelString("lost too\n")), -1);
    EXPECT_EQ(list.GetRowCount(), 3);
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_EQ(list.StoredCount(), 3u);
    list.m_bFail = false;
    EXPECT_TRUE(list.AddRec(Rec("kept")));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"row 0", "row 1", "row 2", "kept"}));
}

TEST(CommonLog, TextIsCutIntoLinesAndACarriageReturnEmptiesTheOpenLine) {
    struct Case {
        std::vector<const char*> texts;
        std::vector<std::string> rows;
        bool pending; // whether the next text starts a new row
    };
    const Case cases[] = {
        {{"abc", "def\n"}, {"abcdef"}, true},
        {{"a\n\nb"}, {"a", "", "b"}, false},
        {{"abc", "xyz\r"}, {""}, false},
        {{"abc", "\rxyz"}, {"xyz"}, false},
        {{"abc\n", "\rxyz"}, {"abc", "xyz"}, false},
        {{"one\r\ntwo\n"}, {"", "two"}, true},
        {{""}, {}, true},
    };
    for (const Case& c : cases) {
        CProtocolListData list;
        std::string trace;
        for (const char* t : c.texts)
            trace += std::string("[") + t + "]";
        SCOPED_TRACE(trace);
        for (const char* t : c.texts)
            list.AddStringEx(CQelString(t));
        EXPECT_EQ(Texts(list), c.rows);
        EXPECT_EQ(list.NewRowPending(), c.pending);
    }
}

TEST(CommonLog, AppendedTextTakesTheLogColourAndARecordEndsTheOpenLine) {
    CProtocolListData list;
    {
        CQelLogColorScope colour(1);
        list.AddStringEx(CQelString("error "));
    }
    list.AddRec(Rec("from the service"));
    list.AddStringEx(CQelString("next\n"));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"error ", "from the service", "next"}));
    CProtocolListData::CData first;
    list.CopyRow(0, &first);
    EXPECT_EQ(first.back, QelLogKindColor(1));
    EXPECT_EQ(list.GetCellText(0, 0).Length() > 0, true);
    list.AddRec(Rec("no time", 0));
    EXPECT_EQ(Str(list.GetCellText(3, 0)), "") << "a row with time 0 shows no time";
}

TEST(LogFind, UpDownAndTheF3KeysWithSubstringAndWildcardTexts) {
    struct Case {
        const char* find;
        int selected;
        int direction, offset;
        bool found;
        int after;
    };
    // rows: 0 "alpha", 1 "beta", 2 "Gamma ray", 3 "alphabet", 4 "delta"
    const Case cases[] = {
        {"alpha", -1, 1, 1, true, 0},     // F3 without a selection starts at row 0
        {"alpha", 0, 1, 1, true, 3},      // F3 from row 0 finds the next
        {"alpha", 3, 1, 1, false, 3},     // nothing below: no wrap-around
        {"alpha", 3, -1, 0, true, 3},     // up from the selected row includes it
        {"alpha", 3, -1, -1, true, 0},    // Shift+F3
        {"Gam*", 0, 1, 0, true, 2},       // a wildcard over the whole text
        {"gamma", 0, 1, 0, false, 0},     // case-sensitive
        {"a?p*", 4, -1, 0, true, 3},      // "?" one character
        {"", 1, 1, 1, true, 2},           // an empty text finds the neighbour
        {"", 4, 1, 1, false, 4},          // down from the last row: nothing
        {"alpha", -1, -1, -1, false, -1}, // Shift+F3 with nothing selected
        {"delta", 0, 0, 0, false, 0},     // direction 0 does nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.find) + " from " + std::to_string(c.selected));
        CProtocolListData list;
        for (const char* t : {"alpha", "beta", "Gamma ray", "alphabet", "delta"})
            list.AddRec(Rec(t));
        list.SetCurSel(c.selected, false);
        list.SetFindText(CQelString(c.find));
        EXPECT_EQ(list.Find(c.direction, c.offset), c.found);
        EXPECT_EQ(list.GetCurSel(), c.after);
    }
    CProtocolListData list;
    for (const char* t : {"x1", "y", "x2", "x3"})
        list.AddRec(Rec(t));
    list.SetFindText(CQelString("x*"));
    list.SetCurSel(0, false);
    QKeyEvent f3(QEvent::KeyPress, Qt::Key_F3, Qt::NoModifier);
    EXPECT_EQ(list.PreTranslateMessage(&f3), 0) << "the key goes on to the control";
    EXPECT_EQ(list.GetCurSel(), 2);
    QKeyEvent shiftF3(QEvent::KeyPress, Qt::Key_F3, Qt::ShiftModifier);
    list.PreTranslateMessage(&shiftF3);
    EXPECT_EQ(list.GetCurSel(), 0);
}

namespace {

CDnsLogListData::CData Dns(int kind, int code = 0x8180, const char* name = "www.zeltrane.lab") {
    CDnsLogListData::CData r;
    r.time = 1700000000;
    r.user = 3;
    r.source = 0x0A4D0102;
    r.destination = 0x0A4D0101;
    r.id = 0x1234;
    r.code = code;
    r.section = 1;
    r.n = 0;
    r.qtype = 1;
    r.qclass = 1;
    r.kind = kind;
    r.name = name;
    r.name2 = "10.77.2.2";
    r.name3 = "ttl=60";
    return r;
}

} // namespace

TEST(DnsLog, CellTextsByKindCodeAndName) {
    CDnsLogListData list;
    struct Case {
        CDnsLogListData::CData row;
        int column;
        const char* text;
    };
    const Case cases[] = {
        {Dns(0), 8, "=? 10.77.2.2 ttl=60"},
        {Dns(1), 8, "is 10.77.2.2 ttl=60"},
        {Dns(2), 8, "Server = 10.77.2.2 ttl=60"},
        {Dns(3), 8, "IP = 10.77.2.2 ttl=60"},
        {Dns(4), 8, "alias = 10.77.2.2 ttl=60"},
        {Dns(5), 8, "server = 10.77.2.2 server2 =  ttl=60"},
        {Dns(6), 8, "Type = 0001, Class = 0001 10.77.2.2 ttl=60"},
        {Dns(-1), 8, "Type = 0001, Class = 0001 10.77.2.2 ttl=60"},
        {Dns(7), 8, "Using system DNS IP addresses: 10.77.2.2 ttl=60"},
        {Dns(7), 3, "Using system DNS IP addresses: 10.77.2.2 ttl=60"},
        {Dns(3), 1, "10.77.1.2"},
        {Dns(3), 2, "User Id=3"},
        {Dns(3), 4, "1234"},
        {Dns(3, 0x0100), 5, "0100 (request)"},
        {Dns(3, 0x8180), 5, "8180 (responce)"},
        {Dns(3, 0x8183), 5,
         "8183 (responce)Name Error - Meaningful only for responses from an authoritative name server, this "
         "code "
         "signifies that the domain name referenced in the query does not exist"},
        {Dns(3, 0x8185), 5, nullptr},
        {Dns(3), 6, "Answer[1]"},
        {Dns(3), 7, "www.zeltrane.lab"},
        {Dns(3, 0x8180, "xn--mnchen-3ya.de"), 7, "xn--mnchen-3ya.de (m\xC3\xBCnchen.de)"},
        {Dns(3), 9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.row.kind) + " column " + std::to_string(c.column));
        const std::string text = Str(list.CellText(c.row, c.column));
        if (c.text != nullptr)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_EQ(text.rfind("8185 (responce)Refused - ", 0), 0u) << text;
    }
    CDnsLogListData::CData none;
    EXPECT_EQ(Str(list.CellText(none, 0)), "");
    EXPECT_EQ(Str(list.CellText(none, 1)), "");
    EXPECT_EQ(Str(list.CellText(none, 2)), "");
    EXPECT_EQ(Str(list.CellText(none, 5)), "");
    EXPECT_EQ(Str(list.CellText(none, 6)), "");
}

TEST(DnsLog, TheSystemServersRowIsOneWideCellAndColoursFollowTheKind) {
    CDnsLogListData list;
    ASSERT_TRUE(list.AddRec(Dns(3)));
    ASSERT_TRUE(list.AddRec(Dns(7)));
    int columns = 0, rows = 0;
    list.GetUnionRectOffset(1, 1, &columns, &rows);
    EXPECT_EQ(columns, 8);
    EXPECT_EQ(rows, 1);
    list.GetUnionRectOffset(1, 5, &columns, &rows);
    EXPECT_EQ(columns, -4);
    list.GetUnionRectOffset(1, 0, &columns, &rows);
    EXPECT_EQ(columns, 1);
    list.GetUnionRectOffset(0, 5, &columns, &rows);
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(CDnsLogListData::KindBackground(0), 0x64FFFF);
    EXPECT_EQ(CDnsLogListData::KindBackground(1), 0xAAFF00);
    EXPECT_EQ(CDnsLogListData::KindBackground(3), 0xAAFFAA);
    EXPECT_EQ(CDnsLogListData::KindBackground(7), 0xFFAAAA);
    EXPECT_EQ(CDnsLogListData::KindBackground(2), -1);
}

TEST(DnsLog, ANameFromTheNetworkCannotForgeLinesOrFieldsOfTheSavedFile) {
    CScratchFolder scratch(CScratchFolder::eNone);
    CDnsLogListData list;
    ASSERT_TRUE(list.AddRec(Dns(3, 0x8180, "evil\r\nforged\tline")));
    list.SaveToFile(CQelString(scratch.File("dns.txt").c_str()));
    const std::string saved = scratch.ReadFile("dns.txt").substr(3);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\t'), 8);
    EXPECT_NE(saved.find("\tevilforgedline\t"), std::string::npos) << saved;
}

TEST(FtpLog, DestinationAndTheSavedLine) {
    CScratchFolder scratch(CScratchFolder::eNone);
    CFtpProtocolListData list;
    CFtpProtocolListData::CData r;
    r.time = 1700000000;
    r.command = "RETR";
    r.parameter = "a\r\nb.txt";
    r.source = 0x0A4D0102;
    r.destination = 0x0A4D0202;
    r.port = 21;
    ASSERT_TRUE(list.AddRec(r));
    r.port = 2121;
    ASSERT_TRUE(list.AddRec(r));
    EXPECT_EQ(Str(list.GetCellText(0, 4)), "10.77.2.2");
    EXPECT_EQ(Str(list.GetCellText(1, 4)), "10.77.2.2:2121");
    EXPECT_EQ(Str(list.GetCellText(0, 2)), "User Id=-2");
    list.SaveToFile(CQelString(scratch.File("ftp.txt").c_str()));
    const std::string saved = scratch.ReadFile("ftp.txt").substr(3);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 2);
    EXPECT_NE(saved.find("\tRETR\t10.77.2.2\tab.txt\r\n"), std::string::npos) << saved;
}

namespace {

struct CCountingReceiver : IGuiLogRowsReceiver {
    std::vector<std::string> calls;
    void CommonLogRow(const SGuiCommonLogRow& row) override { calls.push_back("common " + Str(row.m_Text)); }
    void LogRow(uint32_t type, const CQelXmlNode&, uint32_t) override {
        calls.push_back("row " + std::to_string(type));
    }
    void EndOfLogBlock(uint32_t type, uint32_t) override { calls.push_back("end " + std::to_string(type)); }
    // the block's rows before any hold: GuiDataLock is not held then
    void PrepareLogRows(uint32_t type, const std::vector<CQelXmlNode>& rows) override {
        CQelWin32Lock* lock = QelGlobalNamedLockCtl(true);
        const bool held = lock != nullptr && lock->HeldByCaller();
        calls.push_back("prepare " + std::to_string(type) + " " + std::to_string(rows.size()) +
                        (held ? " under the lock" : ""));
    }
};

} // namespace

TEST(LogRowsReceiver, EveryBlockEndsWithItsEndOfBlockCall) {
    CCountingReceiver receiver;
    SetGuiLogRowsReceiver(&receiver);
    GuiDispatchBlock(4, R"(<log><row text="one"/><row text="two"/></log>)");
    GuiDispatchBlock(7, R"(<log><row row="1"/></log>)");
    GuiDispatchBlock(8, R"(<log/>)");
    SetGuiLogRowsReceiver(nullptr);
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"common one", "common two", "end 4", "prepare 7 1",
                                                        "row 7", "end 7", "prepare 8 0", "end 8"}));
}

TEST(LogRowsReceiver, TheLinksRowsReachTheProcessWideLists) {
    CScratchFolder scratch(CScratchFolder::eHome);
    RegisterMonitorPages();
    const int common = ZtCommonLog().GetRowCount(), dns = ZtDnsLog().GetRowCount(),
              ftp = ZtFtpLog().GetRowCount();
    GuiDispatchBlock(
        4, R"(<log><row time="1700000000" hrt="7" bc="255" tc="-1" text="service line" row="9"/></log>)");
    GuiDispatchBlock(5, R"(<log><row SourceIp="10.77.1.2" Id="4660" Code="256" Section="0" n="0" msg="0"
                           Name="www.zeltrane.lab" Name2="www.zeltrane.lab" qtype="1" qclass="1"/></log>)");
    GuiDispatchBlock(6, R"(<log><row Cmd="USER" Param="demo" SourceIp="10.77.1.2" DestinIp="10.77.2.2"
                           DestinPort="21" Id="3"/></log>)");
    SetGuiLogRowsReceiver(nullptr);
    ASSERT_EQ(ZtCommonLog().GetRowCount(), common + 1);
    CProtocolListData::CData row;
    ZtCommonLog().CopyRow(common, &row);
    EXPECT_EQ(Str(row.text), "service line");
    EXPECT_EQ(row.back, 255);
    EXPECT_EQ(row.hrt, 7);
    ASSERT_EQ(ZtDnsLog().GetRowCount(), dns + 1);
    EXPECT_EQ(Str(ZtDnsLog().GetCellText(dns, 8)), "=? www.zeltrane.lab ");
    EXPECT_NE(Str(ZtDnsLog().GetCellText(dns, 0)), "") << "a row without time takes the time of arrival";
    ASSERT_EQ(ZtFtpLog().GetRowCount(), ftp + 1);
    EXPECT_EQ(Str(ZtFtpLog().GetCellText(ftp, 3)), "USER");
    EXPECT_EQ(Str(ZtFtpLog().GetCellText(ftp, 4)), "10.77.2.2");
}

// The matches the masks' hook saw, and those of them made while the caller
// held the data lock.
std::atomic<int32_t> g_MasksMatches{0}, g_MasksMatchesUnderLock{0};

void SeeMasksMatch(const CProtocolMasksList&) {
    g_MasksMatches++;
    if (CQelWin32Lock* lock = QelGlobalNamedLockCtl(true); lock != nullptr && lock->HeldByCaller())
        g_MasksMatchesUnderLock++;
}

// The link's new DNS, FTP and HTTP records are checked against their list's
// exclude masks before the block's holds, on the link's thread: the masks
// drop what they did, and no match is made while the data lock is held.
TEST(LogRowsReceiver, TheMasksCheckTheLinksRecordsBeforeTheHolds) {
    CScratchFolder scratch(CScratchFolder::eHome);
    RegisterMonitorPages();
    const std::string masks = scratch.File("masks.txt");
    std::ofstream(masks) << "-*excluded.lab*\n";
    CDnsLogListData& dnsLog = ZtDnsLog();
    CFtpProtocolListData& ftpLog = ZtFtpLog();
    CHttpProtocolListData& httpLog = ZtHttpLog();
    for (CZtLogListBase* list : std::initializer_list<CZtLogListBase*>{&dnsLog, &ftpLog, &httpLog})
        list->Masks().SetFile(CQelString(masks.c_str()), 1000);
    const int dns = dnsLog.GetRowCount(), ftp = ftpLog.GetRowCount(), http = httpLog.GetRowCount();
    g_MasksMatches = 0;
    g_MasksMatchesUnderLock = 0;
    CProtocolMasksList::s_MatchHook = &SeeMasksMatch;
    GuiDispatchBlock(5, R"(<log><row SourceIp="10.77.1.2" Id="1" Code="256" Section="0" n="0" msg="0"
                           Name="www.excluded.lab" Name2="www.excluded.lab" qtype="1" qclass="1"/>
                           <row SourceIp="10.77.1.2" Id="2" Code="256" Section="0" n="0" msg="0"
                           Name="www.kept.lab" Name2="www.kept.lab" qtype="1" qclass="1"/></log>)");
    GuiDispatchBlock(
        6, R"(<log><row Cmd="RETR" Param="excluded.lab.txt" SourceIp="10.77.1.2" DestinIp="10.77.2.2"
                           DestinPort="21" Id="3"/><row Cmd="RETR" Param="kept.txt" SourceIp="10.77.1.2"
                           DestinIp="10.77.2.2" DestinPort="21" Id="3"/></log>)");
    GuiDispatchBlock(7, R"(<log><row row="901" Method="GET" Url="/a" Host="www.excluded.lab" Id="3"/>
                           <row row="902" Method="GET" Url="/b" Host="www.kept.lab" Id="3"/></log>)");
    CProtocolMasksList::s_MatchHook = nullptr;
    SetGuiLogRowsReceiver(nullptr);
    ASSERT_EQ(dnsLog.GetRowCount(), dns + 1);
    EXPECT_EQ(Str(dnsLog.GetCellText(dns, 7)), "www.kept.lab");
    ASSERT_EQ(ftpLog.GetRowCount(), ftp + 1);
    EXPECT_EQ(Str(ftpLog.GetCellText(ftp, 3)), "RETR");
    ASSERT_EQ(httpLog.GetRowCount(), http + 1);
    EXPECT_GE(g_MasksMatches.load(), 6) << "each record is matched";
    EXPECT_EQ(g_MasksMatchesUnderLock.load(), 0);
    for (CZtLogListBase* list : std::initializer_list<CZtLogListBase*>{&dnsLog, &ftpLog, &httpLog})
        list->Masks().SetFile(CQelString(), 1000);
}
