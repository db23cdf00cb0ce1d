#include "service/tcpfilter/http/HtmlElementFilter.h"

#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "foundation/core/QelString.h"
#include "foundation/core/QelWildcard.h"

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

bool Wild(const std::string& text, const std::string& pattern) {
    return QelWildcardMatch(CQelString(text.data(), int32_t(text.size())),
                            CQelString(pattern.data(), int32_t(pattern.size())));
}

bool AnyWild(const std::string& text, const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns)
        if (Wild(text, p))
            return true;
    return false;
}

bool OneOf(const std::string& text, std::initializer_list<const char*> values) {
    for (const char* v : values)
        if (text == v)
            return true;
    return false;
}

// One scanned tag.
struct Tag {
    bool m_bClosing = false;
    std::string m_Name;
    std::map<std::string, std::string> m_Attrs; // value as written, quotes included
    int32_t m_nAttrs = 0;
    std::string m_Href; // lower case, without quotes
    size_t m_End = 0;   // past its ">", or the end of the text

    // The attribute's value with one pair of enclosing quotes removed.
    std::string Value(const char* name) const {
        auto it = m_Attrs.find(name);
        if (it == m_Attrs.end())
            return std::string();
        const std::string& v = it->second;
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
            return v.substr(1, v.size() - 2);
        return v;
    }
    bool Has(const char* name) const { return m_Attrs.count(name) > 0; }
};

Tag ScanTag(const std::string& in, size_t lt) {
    Tag t;
    const size_t n = in.size();
    size_t p = lt + 1;
    while (p < n && IsBlank(in[p]))
        p++;
    if (p < n && in[p] == '/') {
        t.m_bClosing = true;
        p++;
        while (p < n && IsBlank(in[p]))
            p++;
    }
    size_t s = p;
    while (p < n && !IsBlank(in[p]) && in[p] != '>')
        p++;
    t.m_Name = Lower(std::string_view(in).substr(s, p - s));
    for (;;) {
        while (p < n && IsBlank(in[p]))
            p++;
        if (p >= n || in[p] == '>')
            break;
        s = p;
        while (p < n && !IsBlank(in[p]) && in[p] != '=' && in[p] != '>')
            p++;
        std::string name = Lower(std::string_view(in).substr(s, p - s));
        while (p < n && IsBlank(in[p]))
            p++;
        std::string value;
        if (p < n && in[p] == '=') {
            p++;
            while (p < n && IsBlank(in[p]))
                p++;
            s = p;
            if (p < n && (in[p] == '"' || in[p] == '\'')) {
                size_t close = in.find(in[p], p + 1);
                p = close == std::string::npos ? n : close + 1;
            } else {
                while (p < n && !IsBlank(in[p]) && in[p] != '>')
                    p++;
            }
            value = in.substr(s, p - s);
        }
        if (name == "href") {
            std::string v = value;
            if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
                v = v.substr(1, v.size() - 2);
            t.m_Href = Lower(v);
        }
        t.m_Attrs[name] = std::move(value);
        t.m_nAttrs++;
    }
    t.m_End = p < n ? p + 1 : n;
    return t;
}

// The mode that the rules give an opening tag: 0 none, 1 cut the element,
// 2 check the script, -1 keep it whole without rules inside.
int32_t ElementMode(const Tag& t, const ZtHtmlFilterRules& rules) {
    int32_t mode = 0;
    const std::string& e = t.m_Name;
    if (e == "a") {
        std::string cls = t.Value("class");
        if (t.Has("href") && AnyWild(t.m_Href, rules.m_AdLinkHosts))
            mode = 1;
        if (cls == "ad_box")
            mode = 1;
        if (t.Has("href") && Wild(t.m_Href, "/payments.php*"))
            mode = 1;
        if (t.Has("class") && Wild(cls, "ad_*"))
            mode = 1;
    } else if (e == "img") {
        if (t.Has("src") && AnyWild(t.Value("src"), rules.m_AdImageHosts))
            mode = 1;
    } else if (e == "div") {
        std::string id = t.Value("id"), cls = t.Value("class");
        bool hasId = t.Has("id"), hasClass = t.Has("class");
        if (hasId &&
            OneOf(id, {"sideBottomBannerDataId", "hook_Block_UserMainAdsRB", "adsPanelWrapper", "adsPanel"}))
            mode = 1;
        if (hasId && (id == "daos" || Wild(id, "banner*")))
            mode = 1;
        if (hasId && OneOf(id, {"searchFilters", "quick_search"}))
            mode = -1;
        if (hasId && (OneOf(id, {"banner_left_2", "banner_left_3", "left_balance_box", "coins_left"}) ||
                      AnyWild(id, rules.m_AdNetworks)))
            mode = 1;
        if (hasClass && (OneOf(cls, {"banner", "left_box"}) || Wild(cls, "ad_*")))
            mode = 1;
    } else if (e == "script" || e == "noscript") {
        if (t.Has("src") && AnyWild(t.Value("src"), rules.m_AdScriptHosts))
            mode = 1;
        if (t.m_nAttrs == 1 && t.Has("type") && t.Value("type") == "text/javascript")
            mode = 2;
    } else if (e == "object") {
        if (t.Has("data") && AnyWild(t.Value("data"), rules.m_BannerFiles))
            mode = 1;
    } else if (e == "iframe") {
        if (t.Has("src") && AnyWild(t.Value("src"), rules.m_AdFrameHosts))
            mode = 1;
    }
    return mode;
}

// The text between two tags with the replacement rows applied in order, the
// first occurrence of each, appended to out. Each row sees the text as the
// rows before it left it; the text is copied once per row that matches, so
// the page is written once however many rows match.
void AppendReplaced(std::string& out, std::string_view text, const ZtHtmlFilterRules& rules) {
    std::string changed;
    bool any = false;
    for (const auto& [search, replacement] : rules.m_Replacements) {
        if (search.empty() || text.empty())
            continue;
        std::string_view now = any ? std::string_view(changed) : text;
        size_t at = now.find(search);
        if (at == std::string_view::npos)
            continue;
        std::string next;
        next.reserve(now.size() - search.size() + replacement.size());
        next.append(now.substr(0, at)).append(replacement).append(now.substr(at + search.size()));
        changed = std::move(next);
        any = true;
    }
    out.append(any ? std::string_view(changed) : text);
}

// The elements opened and not yet closed, innermost last. Every opening tag
// counts (void elements too, as the filter has always counted them); a
// closing tag closes the innermost open element of its name and all opened
// after it. Each name keeps the depths where it is open, so that finding the
// element a closing tag closes takes one look-up however deep the page is,
// and each element is pushed and popped once.
class CHtmlOpenElements {
public:
    void Push(const std::string& name) {
        auto it = m_ByName.try_emplace(name).first;
        it->second.push_back(int32_t(m_Stack.size()));
        m_Stack.push_back(&*it);
    }
    int32_t Depth() const { return int32_t(m_Stack.size()); }
    // The depth of the element the closing tag of name closes, -1 when none
    // of that name is open (nothing is closed then).
    int32_t Close(const std::string& name) {
        auto it = m_ByName.find(name);
        if (it == m_ByName.end())
            return -1;
        const int32_t level = it->second.back();
        while (int32_t(m_Stack.size()) > level) {
            Entry* e = m_Stack.back();
            m_Stack.pop_back();
            e->second.pop_back();
            if (e->second.empty())
                m_ByName.erase(m_ByName.find(e->first));
        }
        return level;
    }

private:
    using Entry = std::pair<const std::string, std::vector<int32_t>>;
    std::unordered_map<std::string, std::vector<int32_t>> m_ByName;
    std::vector<Entry*> m_Stack;
};

std::mutex g_RulesLock;
ZtHtmlFilterRules& Rules() {
    static ZtHtmlFilterRules rules = ZtHtmlFilterRules::Defaults();
    return rules;
}
} // namespace

ZtHtmlFilterRules ZtHtmlFilterRules::Defaults() {
    ZtHtmlFilterRules r;
    r.m_Replacements = {
        {"$_\xD0\xA0\xD0\xB5\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB4\xD1\x83\xD1\x8E_$",
         "...add doc..."},
        {"(\xD0\x94\xD0\x95\xD0\xA8\xD0\x95\xD0\x92\xD0\x9E!)", ""},
        {"\xD7\xF2\xEE \xFD\xF2\xEE?", ""}, // windows-1251
    };
    return r;
}

void ZtSetHtmlFilterRules(ZtHtmlFilterRules rules) {
    std::lock_guard<std::mutex> hold(g_RulesLock);
    Rules() = std::move(rules);
}

bool ZtHtmlPageFiltered(const std::string& url, const ZtHtmlFilterRules* rules) {
    if (rules)
        return !rules->m_PageMasks.empty() && AnyWild(Lower(url), rules->m_PageMasks);
    std::lock_guard<std::mutex> hold(g_RulesLock);
    return !Rules().m_PageMasks.empty() && AnyWild(Lower(url), Rules().m_PageMasks);
}

bool ZtReadHtmlFilterRules(const CQelXmlNode& rule, ZtHtmlFilterRules& rules) {
    CQelXmlNode e = rule.IsNull() ? CQelXmlNode() : rule.FindChild(CQelString("HtmlFilter"));
    if (e.IsNull())
        return false;
    rules = ZtHtmlFilterRules::Defaults();
    auto text = [](const CQelXmlNode& n, const char* name) {
        return std::string(n.GetAttribute(name).View());
    };
    const std::pair<const char*, std::vector<std::string>*> lists[] = {
        {"Page", &rules.m_PageMasks},         {"AdLink", &rules.m_AdLinkHosts},
        {"AdImage", &rules.m_AdImageHosts},   {"AdNetwork", &rules.m_AdNetworks},
        {"AdScript", &rules.m_AdScriptHosts}, {"BannerFile", &rules.m_BannerFiles},
        {"AdFrame", &rules.m_AdFrameHosts},
    };
    for (CQelXmlNode c = e.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling()) {
        if (c.GetKind() != CQelXmlNode::eKindElement)
            continue;
        const CQelString name = c.GetName();
        if (name == "Replace") {
            std::string search = text(c, "Search");
            if (!search.empty())
                rules.m_Replacements.push_back({search, text(c, "With")});
            continue;
        }
        for (const auto& [tag, list] : lists)
            if (name == tag && !text(c, "Mask").empty())
                list->push_back(text(c, "Mask"));
    }
    return true;
}

ZtHtmlFilterRules ZtGetHtmlFilterRules() {
    std::lock_guard<std::mutex> hold(g_RulesLock);
    return Rules();
}

std::string ZtFilterHtml(std::string in, const ZtHtmlFilterRules& rules) {
    std::string out;
    out.reserve(in.size());
    CHtmlOpenElements open;
    size_t scan = 0;
    size_t markAt = std::string::npos; // where the marked element starts in out
    int32_t markDepth = 0, markMode = 0;
    for (;;) {
        size_t lt = in.find('<', scan);
        if (lt == std::string::npos)
            break;
        AppendReplaced(out, std::string_view(in).substr(scan, lt - scan), rules);
        Tag t = ScanTag(in, lt);
        const size_t tagAt = out.size();
        out.append(in, lt, t.m_End - lt);
        scan = t.m_End;
        if (t.m_bClosing) {
            int32_t level = open.Close(t.m_Name);
            if (markAt != std::string::npos && level >= 0 && markDepth >= level) {
                bool keep = markMode == -1;
                if (markMode == 2) {
                    std::string_view element = std::string_view(out).substr(markAt);
                    keep = element.find("'gsearch'") != std::string_view::npos ||
                           element.find("postIt(") != std::string_view::npos;
                }
                if (!keep)
                    out.resize(markAt);
                markAt = std::string::npos;
            }
            continue;
        }
        open.Push(t.m_Name);
        if (markAt != std::string::npos)
            continue;
        int32_t mode = ElementMode(t, rules);
        if (mode != 0) {
            markAt = tagAt;
            markDepth = open.Depth() - 1;
            markMode = mode;
        }
    }
    if (markAt == std::string::npos)
        out.append(in, scan, std::string::npos);
    else
        out.resize(markAt);
    return out;
}
