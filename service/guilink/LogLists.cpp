#include "service/guilink/LogLists.h"

CProtocolListData g_ProtocolLog;
CDnsLogListData g_DnsLog;
CFtpProtocolListData g_FtpLog;
CHttpProtocolListData g_HttpLog;
