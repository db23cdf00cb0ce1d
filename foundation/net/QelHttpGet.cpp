#include "foundation/net/QelHttpGet.h"

#include "foundation/core/QelFormat.h"

CQelString QelHttpGetRequest(const CQelString& host, const CQelString& path, bool direct,
                             const CQelString& extraHeader) {
    if (direct)
        return CQelString::Format("GET %S HTTP/1.1\r\nHost: %S\r\n%SConnection: close\r\n\r\n", path, host,
                                  extraHeader);
    return CQelString::Format("GET http://%S%S HTTP/1.1\r\nHost: %S\r\n%SConnection: close\r\n\r\n", host,
                              path, host, extraHeader);
}
