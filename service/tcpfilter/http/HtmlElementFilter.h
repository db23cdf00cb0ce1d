#pragma once
// The HTML element filter: rewrites the body of an HTML page in one pass from
// left to right with a light tag scanner. Fixed texts between two tags are
// replaced (first occurrence each), and whole elements that a rule marks
// (advertising blocks and their scripts, counters, frames, images) are cut
// out with everything they contain; all else is copied byte for byte.
// Nothing is parsed into a tree, and malformed HTML never fails: an
// unterminated tag or value runs to the end of the text.
//
// The rules name no outside web site themselves: the host patterns of the
// advertising links, images, scripts and frames, the advertising network of
// the div rule, the banner file of the object rule and the replacement rows
// of outside names are configuration (ZtSetHtmlFilterRules).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/QelXmlNode.h"

struct ZtHtmlFilterRules {
    // search text (bytes) and its replacement, applied in this order
    std::vector<std::pair<std::string, std::string>> m_Replacements;
    std::vector<std::string> m_AdLinkHosts;   // a href, wildcard (lower case)
    std::vector<std::string> m_AdImageHosts;  // img src, wildcard
    std::vector<std::string> m_AdNetworks;    // div id, wildcard
    std::vector<std::string> m_AdScriptHosts; // script and noscript src, wildcard
    std::vector<std::string> m_BannerFiles;   // object data, wildcard
    std::vector<std::string> m_AdFrameHosts;  // iframe src, wildcard
    // URL masks (wildcard over the lower-case absolute URL) of the pages
    // that are filtered, besides those the cache's request decision marks
    std::vector<std::string> m_PageMasks;

    // The built-in rows and rules, without any configured pattern.
    static ZtHtmlFilterRules Defaults();
};

// The rules of a rule element's child "HtmlFilter", false when it has none:
// the built-in rules, and for each child in order: "Page" (Mask, a page
// filtered), "Replace" (Search and With, a replacement row after the built-in
// ones), "AdLink", "AdImage", "AdNetwork", "AdScript", "BannerFile" and
// "AdFrame" (Mask, a pattern of the element rules).
bool ZtReadHtmlFilterRules(const CQelXmlNode& rule, ZtHtmlFilterRules& rules);

// The page text rewritten by the rules.
std::string ZtFilterHtml(std::string text, const ZtHtmlFilterRules& rules);

// True when the absolute URL of a request is one of the page masks: of the
// rules given, or of the process rules when none are given.
bool ZtHtmlPageFiltered(const std::string& url, const ZtHtmlFilterRules* rules = nullptr);

// The process-wide rules that the HTTP filter applies (the built-in ones
// until a configuration sets others); both calls take a lock.
void ZtSetHtmlFilterRules(ZtHtmlFilterRules rules);
ZtHtmlFilterRules ZtGetHtmlFilterRules();
