#include "service/tcpfilter/http/HttpHeaders.h"

#include "foundation/core/QelEncoding.h"
#include "foundation/net/QelHttpFields.h"

namespace {
CQelString TrimBlanks(const CQelString& text) {
    return text.Trim(true, true, CQelString(" "));
}
} // namespace

CQelString GetHttpHeader(const CQelString& block, const CQelString& lowerBlock, const CQelString& name,
                         int32_t* position, int32_t* end) {
    const int32_t start = position ? *position : 0;
    if (end)
        *end = start;
    CQelString key = CQelString("\r\n") + name.ToLower(g_QelCp1251CodePage);
    int32_t p = lowerBlock.FindFrom(start < 0 ? 0 : start, key);
    if (p <= 0)
        return CQelString();
    if (position)
        *position = p + 2;
    const int32_t valueStart = p + key.Length();
    int32_t e = lowerBlock.FindFrom(valueStart, "\r\n");
    if (e < 0)
        return CQelString();
    CQelString value = block.Mid(valueStart, e - valueStart);
    while (block[e + 2] == '\t' || block[e + 2] == ' ') {
        int32_t next = lowerBlock.FindFrom(e + 2, "\r\n");
        if (next < 0)
            break;
        value += block.Mid(e + 3, next - (e + 3));
        e = next;
    }
    if (end)
        *end = e;
    return TrimBlanks(value);
}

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
