#include "service/tcpfilter/http/HttpHeaders.h"

#include "foundation/net/QelHttpFields.h"

CQelString SetHttpHeader(const CQelString& block, const CQelString& name, const CQelString& text,
                         bool noInsert) {
    // the field's name without its colon and blank: every spelling of the
    // field is found, and every line of it goes, so no second copy (a second
    // Content-Length, a second credential) is left behind
    std::string_view field = name.View();
    field = QelHttpTrimOws(field.substr(0, field.find(':')));
    CQelString result;
    int32_t kept = 0;
    bool replaced = false;
    CQelHttpFieldReader reader(block.View());
    CQelHttpFieldLine line;
    while (reader.NextNamed(field, line)) {
        result += block.Mid(kept, line.m_Start - kept);
        if (!replaced)
            result += text;
        replaced = true;
        kept = line.m_Next;
    }
    if (replaced)
        return result + block.Mid(kept);
    if (noInsert)
        return block;
    int32_t firstBreak = block.Find("\r\n");
    if (firstBreak <= 0)
        return block;
    return block.Left(firstBreak + 2) + text + block.Mid(firstBreak + 2);
}
