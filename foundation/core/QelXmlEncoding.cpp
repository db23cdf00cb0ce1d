// Converting the values of a document read in an 8-bit encoding to UTF-8.

#include "foundation/core/QelXmlDocument.h"

namespace {

CQelString ConvertText(const CQelString& text, int32_t codePage) {
    if (text.Length() == 0)
        return text;
    return CQelString::UnicodeToUtf8(CQelString::MultiByteToUnicode(text, false, codePage), false);
}

} // namespace

void CQelXmlNode::ConvertValues(int32_t codePage) {
    // Down the first children and along the siblings, back up through the
    // parents: no recursion however deep the tree.
    CQelXmlLink* const top = m_link;
    for (CQelXmlLink* at = top; at != nullptr && at->node != nullptr;) {
        CQelXmlNodeImpl* r = at->node;
        for (auto* list : {&r->m_attributes, &r->m_values})
            for (CQelXmlNodeImpl::Attr* a = list->GetHead(); a != nullptr; a = list->GetNext(a))
                a->value = ConvertText(a->value, codePage);
        if (!r->m_children.IsEmpty()) {
            at = r->m_children.GetHead();
            continue;
        }
        CQelXmlLink* next = nullptr;
        while (at != top && (next = at->parent->node->m_children.GetNext(at)) == nullptr)
            at = at->parent;
        at = at == top ? nullptr : next;
    }
}

void CQelXmlDocument::ApplyEncoding(int32_t codePage) {
    const CQelString encoding("encoding");
    int32_t changed = 0;
    for (CQelXmlNode n = m_root.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling()) {
        if (!n.IsProcessingInstruction())
            continue;
        CQelString old = n.GetAttribute(encoding);
        if (old == "utf-8") {
            if (changed == 0)
                return;
            continue;
        }
        n.SetAttribute(encoding, CQelString("utf-8"));
        if (codePage == -1 && old == "windows-1251")
            codePage = 1251;
        ++changed;
    }
    // A document that names no encoding the library knows: each value is
    // detected on its own (UTF-8 stays, windows-1251 Cyrillic is converted).
    if (codePage == -1)
        codePage = -2;
    for (CQelXmlNode n = m_root.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
        if (n.GetKind() == CQelXmlNode::eKindElement)
            n.ConvertValues(codePage);
}
