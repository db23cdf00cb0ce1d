#pragma once
// The monitoring pages' registration with the main sheet, the process-wide
// log lists (they fill from the first block on, whether or not a page shows
// them) and the receiver that hands the link's log rows to them.

#include "gui/monitor/DnsLogListData.h"
#include "gui/monitor/FtpProtocolListData.h"
#include "gui/monitor/HttpProtocolListData.h"
#include "gui/monitor/ProtocolListData.h"

// Registers the log and monitor pages, installs the log rows' receiver and
// sends the GUI's own trace lines (the message boxes' log lines) to the
// common log.
void RegisterMonitorPages();

// The process-wide lists.
CProtocolListData& ZtCommonLog();
CDnsLogListData& ZtDnsLog();
CFtpProtocolListData& ZtFtpLog();
CHttpProtocolListData& ZtHttpLog();
