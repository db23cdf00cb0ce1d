#pragma once
// The rows of the log documents streamed to the GUI (CommonLog, DnsLog,
// FtpLog, HttpLog, HttpUpdateLog): each row one element `row` of the root
// with its attributes in the documents' order, and the document text.

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/core/QelString.h"
#include "service/loglists/DnsLogListData.h"
#include "service/loglists/FtpProtocolListData.h"
#include "service/loglists/HttpProtocolListData.h"
#include "service/loglists/ProtocolListData.h"

// One row's attributes, in order.
using CGuiRowAttributes = std::vector<std::pair<const char*, CQelString>>;

CGuiRowAttributes ZtGuiCommonLogRow(int32_t number, const CProtocolListRow& row);
CGuiRowAttributes ZtGuiDnsLogRow(int32_t number, const CDnsLogRow& row);
CGuiRowAttributes ZtGuiFtpLogRow(int32_t number, const CFtpLogRow& row);
CGuiRowAttributes ZtGuiHttpLogRow(int32_t number, const CHttpLogRow& row);
// The changed-row form: without Url, Host and Authorization.
CGuiRowAttributes ZtGuiHttpUpdateLogRow(int32_t number, const CHttpLogRow& row);

// The length a row counts against a stream's budget: its element's text
// (attribute values as they stand) plus 12.
int32_t ZtGuiRowCost(const CGuiRowAttributes& row);

// The document of the rows, its name and root element the same name.
CQelString ZtGuiLogDocument(const char* name, const std::vector<CGuiRowAttributes>& rows);
