// The common, DNS and FTP log lists and the ARP rows: text cut into rows at
// line feeds and carriage returns as a terminal shows it, the 10,000-row
// window, the SuppressLog limit with its separate time stamps, the FTP
// daily file lines, the ARP rows of both tables with their bits, and writes
// that need no global lock.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelLogging.h"
#include "service/loglists/ArpTablePageListData.h"
#include "service/loglists/DnsLogListData.h"
#include "foundation/core/QelWin32Lock.h"
#include "service/loglists/FtpProtocolListData.h"
#include "service/loglists/HttpProtocolListData.h"
#include "service/loglists/ProtocolListData.h"
#include "service/loglists/tests/FakeLogListHost.h"

namespace {

std::vector<std::string> Texts(const CProtocolListData& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.GetRowCount(); i++)
        out.emplace_back(list.Row(list.GetRowNumberBase() + i)->text.CStr());
    return out;
}

TEST(ProtocolListData, TextBecomesRowsAsATerminalShowsIt) {
    struct Case {
        std::vector<const char*> calls;
        std::vector<std::string> rows;
        bool complete;
    } cases[] = {
        {{"abc", "def\n"}, {"abcdef"}, true},
        {{"50%", "\r60%"}, {"60%"}, false},
        {{"x\r\n"}, {""}, true},
        {{"a\nb\n"}, {"a", "b"}, true},
        {{"one\n", "x\r\n"}, {"one", ""}, true},
        {{"open", "x\r\n"}, {""}, true},
        {{""}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls[0]);
        CFakeLogListHost host;
        CProtocolListData list;
        for (const char* text : c.calls)
            list.AddStringEx(text);
        EXPECT_EQ(Texts(list), c.rows);
        EXPECT_EQ(list.NewestComplete(), c.complete);
    }
}

TEST(ProtocolListData, AnOpenRowKeepsItsFirstTimeAndTakesTheColoursOfEachPart) {
    CFakeLogListHost host;
    CProtocolListData list;
    host.m_Time = 1000;
    EXPECT_EQ(list.AddStringEx("abc"), 0);
    host.m_Time = 2000;
    {
        CQelLogColorScope scope(1);
        EXPECT_EQ(list.AddStringEx("def\n"), 0);
    }
    const CProtocolListRow* row = list.Row(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->time, 1000);
    EXPECT_EQ(row->bc, QelLogKindColor(1));
    EXPECT_EQ(host.m_Notices.back(), std::make_pair(4, 0));
}

TEST(ProtocolListData, TheWindowHoldsTheNewest10000Rows) {
    CFakeLogListHost host;
    CProtocolListData list;
    for (int i = 0; i <= 10000; i++)
        list.AddStringEx(CQelString::Format("row %d\n", i));
    EXPECT_EQ(list.GetRowCount(), 10000);
    EXPECT_EQ(list.GetRowNumberBase(), 1);
    EXPECT_EQ(list.Row(0), nullptr);
    EXPECT_STREQ(list.Row(1)->text.CStr(), "row 1");
    EXPECT_STREQ(list.Row(10000)->text.CStr(), "row 10000");
}

TEST(LogLists, SuppressLogTakesOneRecordPer4000MsOfEachList) {
    CFakeLogListHost host;
    host.m_bSuppress = true;
    CDnsLogListData dns;
    CFtpProtocolListData ftp;
    CDnsLogRow row;
    EXPECT_TRUE(dns.AddRec(row));
    host.m_Tick += 1000;
    EXPECT_FALSE(dns.AddRec(row)); // the DNS list's own stamp is 1000 ms old
    ftp.AddRec(CFtpLogRow{});      // the FTP list has a stamp of its own
    EXPECT_EQ(ftp.GetRowCount(), 1);
    host.m_Tick += 3000;
    EXPECT_TRUE(dns.AddRec(row));
    EXPECT_EQ(dns.GetRowCount(), 2);
    // the common log's Printf is limited too; AddStringEx never is
    CProtocolListData common;
    EXPECT_GE(common.Printf("a %d\n", QelFormatArgList(1)), 0);
    EXPECT_EQ(common.Printf("b %d\n", QelFormatArgList(2)), -1);
    EXPECT_GE(common.AddStringEx("c\n"), 0);
    EXPECT_EQ(common.GetRowCount(), 2);
}

// Another thread holds the global lock (as the packet engine does for a
// frame) while a filter's thread writes each list: the write completes
// without it. Before, each waited for the global lock, and its waiters for
// the list.
TEST(LogLists, AWriteDoesNotWaitForTheGlobalLock) {
    CFakeLogListHost host;
    CProtocolListData common;
    CDnsLogListData dns;
    CFtpProtocolListData ftp;
    CHttpProtocolListData http;
    struct Case {
        const char* name;
        std::function<void()> write;
        std::function<int32_t()> rows;
    };
    const Case cases[] = {
        {"common", [&] { common.AddStringEx("a line\n"); }, [&] { return common.GetRowCount(); }},
        {"DNS", [&] { dns.AddRec(CDnsLogRow{}); }, [&] { return dns.GetRowCount(); }},
        {"FTP", [&] { ftp.AddRec(CFtpLogRow{}); }, [&] { return ftp.GetRowCount(); }},
        {"HTTP", [&] { http.AddRec(CHttpLogRow{}); }, [&] { return http.GetRowCount(); }},
    };
    std::promise<void> held, release;
    std::thread holder([&] {
        QelNamedLock(g_QelGlobalLock, -1);
        held.set_value();
        release.get_future().wait();
        QelNamedUnLock(g_QelGlobalLock);
    });
    held.get_future().wait();
    for (const Case& c : cases) {
        const int32_t before = c.rows();
        std::future<void> done = std::async(std::launch::async, c.write);
        // a write that waited for the global lock would wait for the release below
        EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.name;
        EXPECT_EQ(c.rows(), before + 1) << c.name;
    }
    release.set_value();
    holder.join();
}

// A DNS row written under the global lock (the engine's frame path) is
// copied there and added once the writer lets the lock go.
TEST(DnsLogListData, ARowWrittenUnderTheGlobalLockIsAddedAtItsRelease) {
    CFakeLogListHost host;
    CDnsLogListData dns;
    CDnsLogRow row;
    row.Name = "lab.example";
    QelNamedLock(g_QelGlobalLock, -1);
    QelNamedLock(g_QelGlobalLock, -1); // a nested hold lets nothing go
    EXPECT_TRUE(dns.AddRec(row));
    row.Name = "second.example";
    EXPECT_TRUE(dns.AddRec(row));
    QelNamedUnLock(g_QelGlobalLock);
    EXPECT_EQ(dns.GetRowCount(), 0);
    EXPECT_TRUE(host.m_Notices.empty());
    QelNamedUnLock(g_QelGlobalLock);
    ASSERT_EQ(dns.GetRowCount(), 2);
    EXPECT_STREQ(dns.Row(0)->Name.CStr(), "lab.example");
    EXPECT_STREQ(dns.Row(1)->Name.CStr(), "second.example");
    EXPECT_EQ(host.m_Notices, (std::vector<std::pair<int32_t, int32_t>>{{5, 0}, {5, 0}}));
    // without the global lock the row is there at once
    EXPECT_TRUE(dns.AddRec(row));
    EXPECT_EQ(dns.GetRowCount(), 3);
}

TEST(FtpProtocolListData, OnlyStorRetrAndUserMakeFileLines) {
    setenv("TZ", "UTC", 1);
    tzset();
    CFakeLogListHost host;
    host.m_Names[7] = "anna";
    CFtpProtocolListData list;
    CFtpLogRow row;
    row.time = 1700000000; // 22:13:20 14.11.2023 UTC
    row.SourceIp = int32_t(0x0A000002);
    row.Id = 7;
    row.DestinIp = int32_t(0xC0A80101);
    struct Case {
        const char* cmd;
        int32_t port;
        const char* line;
    } cases[] = {
        {"LIST", 21, ""},
        {"stor", 21, "22:13:20 14.11.2023 10.0.0.2 anna [7] stor 192.168.1.1 file.bin\r\n"},
        {"RETR", 2121, "22:13:20 14.11.2023 10.0.0.2 anna [7] RETR 192.168.1.1:2121 file.bin\r\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        row.Cmd = c.cmd;
        row.DestinPort = c.port;
        row.Param = "file.bin\r\n";
        list.AddRec(row);
        expected += c.line;
    }
    EXPECT_EQ(list.GetRowCount(), 3);
    EXPECT_EQ(std::string(list.TakeFileText().CStr()), expected);
    EXPECT_EQ(host.m_Notices.back(), std::make_pair(6, 0));
}

TEST(FtpProtocolListData, PendingFileTextAsksForAWriteAt64KiBAndStopsAt200KiB) {
    CFakeLogListHost host;
    CFtpProtocolListData list;
    CFtpLogRow row;
    row.Cmd = "RETR";
    row.Param = std::string(1000, 'p').c_str();
    for (int i = 0; i < 300; i++)
        list.AddRec(row);
    EXPECT_EQ(host.m_nFileNotices, 1);
    const int32_t length = list.TakeFileText().Length();
    EXPECT_GE(length, 204800);
    EXPECT_LT(length, 204800 + 1100);
    EXPECT_EQ(list.GetRowCount(), 300); // the rows are added all the same
}

class CArpSource : public IZtArpSource {
public:
    void ServiceRecords(std::vector<Entry>& out) override { out = m_Service; }
    bool SystemTable(std::vector<Entry>& out) override {
        out = m_System;
        return m_bSystem;
    }
    std::vector<Entry> m_Service, m_System;
    bool m_bSystem = true;
};

TEST(ArpTablePageListData, RowsOfBothTablesWithTheirBits) {
    CArpSource source;
    source.m_Service = {{0x0A000001, {1, 2, 3, 4, 5, 6}, false}, {0x0A000002, {1, 1, 1, 1, 1, 1}, true}};
    source.m_System = {{0x0A000001, {1, 2, 3, 4, 5, 6}, false},
                       {0x0A000002, {9, 9, 9, 9, 9, 9}, false},
                       {0x0A000003, {0, 0, 0, 0, 0, 0}, false},
                       {0x0A000004, {4, 4, 4, 4, 4, 4}, true}};
    CArpTablePageListData list;
    list.FillList(source);
    // the rows are packed: their fields are read into values first
    const auto status = [&](size_t i) { return int32_t(list.Rows()[i].Status); };
    const auto ip = [&](size_t i) { return uint32_t(list.Rows()[i].Ip); };
    ASSERT_EQ(list.Rows().size(), 3u);
    EXPECT_EQ(status(0), 2 | 4);
    EXPECT_EQ(status(1), 1 | 2 | 4 | 0x10 | 0x20);
    EXPECT_EQ(ip(2), 0x0A000004u);
    EXPECT_EQ(status(2), 4 | 1);
    EXPECT_EQ(list.GetRowCount(), 3);
    // the current row follows its address; without the system table only the service's rows
    list.SetCurSel(1);
    source.m_bSystem = false;
    source.m_Service.erase(source.m_Service.begin());
    list.FillList(source);
    ASSERT_EQ(list.Rows().size(), 1u);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_EQ(status(0), 1 | 2);
}

} // namespace
