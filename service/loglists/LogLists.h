#pragma once
// The service's four log lists, made before the service body starts and
// living to the process end: the common log (every log line), the DNS log,
// the FTP command log and the HTTP request log. Each holds at most 10,000
// rows and is read and written under a lock of its own. They are never
// destroyed, so a line logged while the process ends still finds its list.

#include "service/loglists/DnsLogListData.h"
#include "service/loglists/FtpProtocolListData.h"
#include "service/loglists/HttpProtocolListData.h"
#include "service/loglists/ProtocolListData.h"

extern CProtocolListData& g_ProtocolLog;
extern CDnsLogListData& g_DnsLog;
extern CFtpProtocolListData& g_FtpLog;
extern CHttpProtocolListData& g_HttpLog;
