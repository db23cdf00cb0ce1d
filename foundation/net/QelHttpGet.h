#pragma once
// The HTTP GET client's request text. The request asks for no content
// coding: the client hands the body over as received and decodes none, so
// the server must send it plain.

#include "foundation/core/QelString.h"

// The fixed header lines of every GET request.
inline constexpr const char* kQelHttpGetExtraHeader = "Cache-control: no-cache\r\nPragma: no-cache\r\n";

// One HTTP/1.1 GET for path on host (a name or address, optionally ":port").
// direct: the origin form, to the host itself; otherwise the absolute form
// "http://host path" for a proxy. extraHeader holds whole lines with their CR LF.
CQelString QelHttpGetRequest(const CQelString& host, const CQelString& path, bool direct,
                             const CQelString& extraHeader);
