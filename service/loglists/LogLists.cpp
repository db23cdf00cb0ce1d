#include "service/loglists/LogLists.h"

CProtocolListData& g_ProtocolLog = *new CProtocolListData;
CDnsLogListData& g_DnsLog = *new CDnsLogListData;
CFtpProtocolListData& g_FtpLog = *new CFtpProtocolListData;
CHttpProtocolListData& g_HttpLog = *new CHttpProtocolListData;
