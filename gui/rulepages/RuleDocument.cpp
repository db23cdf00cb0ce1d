#include "gui/rulepages/RuleDocument.h"

#include "gui/rulepages/ListPagesSheet.h"

CQelXmlNode RuleConfigRoot(const CQelXmlNode& rule) {
    CQelXmlNode node = rule;
    while (!node.IsNull()) {
        CQelXmlNode parent = node.GetParent();
        if (parent.IsNull())
            break;
        if (parent.GetKind() == CQelXmlNode::eKindRoot)
            return node;
        node = parent;
    }
    CQelXmlDocument* config = ZtMainConfig();
    return config != nullptr ? CQelXmlNode(config->GetRootElement()) : CQelXmlNode();
}

std::vector<CQelXmlNode> ChildrenNamed(const CQelXmlNode& parent, const char* name) {
    std::vector<CQelXmlNode> out;
    if (parent.IsNull())
        return out;
    for (CQelXmlNode c = parent.FindChild(CQelString(name)); !c.IsNull(); c = c.NextWithSameName())
        out.push_back(c);
    return out;
}

std::vector<CQelXmlNode> ListsOf(const CQelXmlNode& root, const char* container, const char* child) {
    if (root.IsNull())
        return {};
    return ChildrenNamed(root.FindChild(CQelString(container)), child);
}

bool HasAttr(const CQelXmlNode& node, const char* name) {
    bool found = false;
    node.GetAttribute(CQelString(name), &found);
    return found;
}

std::string AttrText(const CQelXmlNode& node, const char* name) {
    return std::string(node.GetAttribute(CQelString(name)).View());
}

void SetAttrText(CQelXmlNode& node, const char* name, std::string_view value) {
    node.SetAttribute(CQelString(name), ToQel(value));
}

void RemoveAttr(CQelXmlNode& node, const char* name) {
    node.RemoveAttribute(CQelString(name));
}

CQelString ToQel(std::string_view text) {
    if (text.empty())
        return CQelString("");
    return CQelString(text.data(), static_cast<int32_t>(text.size()));
}

std::string ShaperReferenceText(std::string_view reference, std::string_view noneText) {
    if (reference.size() == 1 && reference[0] == kShaperNone)
        return std::string(noneText);
    std::string out;
    for (char c : reference) {
        if (c == kShaperUserLevel)
            out += "user";
        else if (c == kShaperStep)
            out += '.';
        else
            out += c;
    }
    return out;
}

std::string CCReferenceText(std::string_view reference) {
    std::string out(reference);
    for (char& c : out)
        if (c == '\0')
            c = '/';
    return out;
}
