#pragma once
// CZtHtmlResponse: one response of a site whose pages the HTTP filter
// rewrites. The response side feeds it every byte of the response instead of
// writing them to the client; at the response's end it makes the output in
// one piece: the body decoded from gzip when so coded, rewritten by the HTML
// element filter, coded again, under a head with the new Content-Length.
// Bodies that are not HTML, or coded otherwise, or whose gzip text is damaged
// or decodes past the cap, go out as collected (de-chunked) and unfiltered.
//
// Debug copies of changed pages ("Filtered/nnnn_src.htm" and "_dst.htm"
// below the program folder) are written only when the rule asks for them,
// and at most kMaxSavedPages pairs in the life of the process.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"
#include "foundation/net/QelHttpParser.h"
#include "service/tcpfilter/FilterMemory.h"
#include "service/tcpfilter/http/HtmlElementFilter.h"

struct ZtHtmlFilterSettings {
    static constexpr int64_t kDefaultMaxDecoded = 10485760;
    int64_t m_MaxDecoded = kDefaultMaxDecoded; // gzip bodies decoding past this pass unfiltered
    uint8_t m_bSavePages = 0;                  // write the debug copies of changed pages
    // the rule's own element rules, null for the process-wide ones
    std::shared_ptr<const ZtHtmlFilterRules> m_pRules;
};

// The settings from the HTTP rule's element: "HtmlFilterMaxDecodedSize"
// (bytes, above 0; the default otherwise), "SaveFilteredPages" ("true") and
// the element rules of its child "HtmlFilter" (ZtReadHtmlFilterRules).
void ZtReadHtmlFilterSettings(const CQelXmlNode& rule, ZtHtmlFilterSettings& settings);

class CZtHtmlResponse {
public:
    static constexpr int32_t kMessageLimit = 10485760;
    static constexpr int32_t kMaxSavedPages = 100;

    explicit CZtHtmlResponse(const CQelString& methodUpper) : m_Method(methodUpper) {}

    // A piece of the response as received.
    void Feed(const char* data, int32_t length);
    // The message is faulty or longer than the limit: nothing more is taken.
    bool Failed() const { return m_Result < 0; }
    // The output of the whole response (head and body), from what was fed;
    // withClose: the response was delimited by the server's close. False with
    // *why set when the message is faulty or too long.
    bool Produce(const ZtHtmlFilterSettings& settings, bool withClose, std::string& out, const char** why);

    // Pages changed in this process (the number of the last debug copy).
    static std::atomic<int32_t> s_nChangedPages;

private:
    void Filter(const ZtHtmlFilterSettings& settings, CQelString& head, CQelString& body);

    CQelHttpParser m_Parser{20};
    CQelString m_Method;
    int32_t m_Result = 0;
    CQelString m_Error;
    // What the collected response holds, counted against the filters' memory
    // cap: past it the response fails as a too long one does.
    CZtMemoryCharge m_Memory;
};
