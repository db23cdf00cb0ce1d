// Writing nodes and documents as XML text: the bytes held in the tree, with
// the values escaped, one line per element or named value.

#include <cstring>
#include <exception>

#include "foundation/core/QelBuffer.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlText.h"

namespace {

void Put(CQelBuffer& b, const char* text) {
    b.Append(text, static_cast<int32_t>(std::strlen(text)));
}

void Put(CQelBuffer& b, const CQelString& text) {
    b.Append(text.CStr(), text.Length());
}

// Other control bytes (the separators of stored shaper references among them)
// are written as decimal character references, which the reader turns back
// into the same byte; a raw one would make the text ill-formed. Tab stays raw.
const char* ControlReference(unsigned char c) {
    static const char* const refs[32] = {
        "&#0;",  "&#1;",  "&#2;",  "&#3;",  "&#4;",  "&#5;",  "&#6;",  "&#7;",  "&#8;",  nullptr, "&#10;",
        "&#11;", "&#12;", "&#13;", "&#14;", "&#15;", "&#16;", "&#17;", "&#18;", "&#19;", "&#20;", "&#21;",
        "&#22;", "&#23;", "&#24;", "&#25;", "&#26;", "&#27;", "&#28;", "&#29;", "&#30;", "&#31;"};
    return c < 32 ? refs[c] : nullptr;
}

// The reference for a byte that needs one, or null.
const char* EscapeOf(const char* s, int32_t i, int32_t flags) {
    switch (s[i]) {
    case '<':
        return "&lt;";
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case 0:
        return "&#0;";
    case '\r':
        return (flags & CQelXmlDocument::eWriteRawLineBreaks) != 0 ? nullptr : "&#13;";
    case '\n':
        return (flags & CQelXmlDocument::eWriteRawLineBreaks) != 0 ? nullptr : "&#10;";
    case '>':
        // In an attribute only the end of a CDATA marker is escaped.
        return (flags & kQelXmlEscapeGreater) != 0 || (i >= 2 && s[i - 1] == ']' && s[i - 2] == ']')
                   ? "&gt;"
                   : nullptr;
    default:
        return ControlReference(static_cast<unsigned char>(s[i]));
    }
}

} // namespace

void QelXmlEscapeTo(CQelBuffer& buffer, const CQelString& text, int32_t flags) {
    const char* s = text.CStr();
    const int32_t n = text.Length();
    int32_t run = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char* ref = EscapeOf(s, i, flags);
        if (ref == nullptr)
            continue;
        buffer.Append(s + run, i - run);
        Put(buffer, ref);
        run = i + 1;
    }
    buffer.Append(s + run, n - run);
}

CQelString QelXmlEscape(const CQelString& text, int32_t flags) {
    CQelBuffer buffer(1024, -1);
    QelXmlEscapeTo(buffer, text, flags);
    return buffer.ToString();
}

void CQelXmlNode::WriteProcessingInstruction(CQelBuffer& b, const CQelString& indent) const {
    Put(b, indent);
    Put(b, "<?");
    Put(b, Record()->m_name.Length() == 0 ? CQelString("xml") : Record()->m_name);
    const CQelXmlNodeImpl::AttrList& attributes = Record()->m_attributes;
    for (const CQelXmlNodeImpl::Attr* a = attributes.GetHead(); a != nullptr; a = attributes.GetNext(a)) {
        Put(b, " ");
        Put(b, a->name);
        Put(b, "=\"");
        Put(b, a->value);
        Put(b, "\"");
    }
    Put(b, "?>");
}

void CQelXmlNode::WriteTo(CQelBuffer& b, const CQelString& indent, const CQelString& step,
                          const CQelString& lineEnd, int32_t flags) const {
    if (IsNull())
        return;
    const CQelXmlNodeImpl* r = Record();
    if (r->m_kind == eKindProcessingInstruction)
        return WriteProcessingInstruction(b, indent);
    Put(b, indent);
    Put(b, "<");
    Put(b, r->m_name);
    for (const CQelXmlNodeImpl::Attr* a = r->m_attributes.GetHead(); a != nullptr;
         a = r->m_attributes.GetNext(a)) {
        Put(b, " ");
        Put(b, a->name);
        Put(b, "=\"");
        QelXmlEscapeTo(b, a->value, flags);
        Put(b, "\"");
    }
    const bool hasAttributes = !r->m_attributes.IsEmpty();
    if (r->m_children.IsEmpty() && r->m_values.IsEmpty())
        return Put(b, hasAttributes ? " />" : "/>");
    Put(b, hasAttributes ? " >" : ">");
    Put(b, lineEnd);
    const CQelString inner = indent + step;
    for (const CQelXmlNodeImpl::Attr* v = r->m_values.GetHead(); v != nullptr; v = r->m_values.GetNext(v)) {
        Put(b, inner);
        Put(b, "<");
        Put(b, v->name);
        if (v->value.Length() == 0) {
            Put(b, "/>");
        } else {
            Put(b, ">");
            QelXmlEscapeTo(b, v->value, flags | kQelXmlEscapeGreater);
            Put(b, "</");
            Put(b, v->name);
            Put(b, ">");
        }
        Put(b, lineEnd);
    }
    for (CQelXmlLink* c = r->m_children.GetHead(); c != nullptr; c = r->m_children.GetNext(c)) {
        CQelXmlNode(c).WriteTo(b, inner, step, lineEnd, flags);
        Put(b, lineEnd);
    }
    Put(b, indent);
    Put(b, "</");
    Put(b, r->m_name);
    Put(b, ">");
}

CQelString CQelXmlNode::Write(const CQelString& indent, const CQelString& step, const CQelString& lineEnd,
                              int32_t flags) const {
    if (IsNull())
        return CQelString("");
    CQelBuffer buffer(1024, 0);
    WriteTo(buffer, indent, step, lineEnd, flags);
    return buffer.ToString();
}

CQelString CQelXmlDocument::Write(int32_t bufferSize, const CQelString& indent, const CQelString& step,
                                  const CQelString& lineEnd, int32_t flags) const {
    try {
        CQelBuffer b(bufferSize < 0 ? 131072 : bufferSize, 1);
        CQelXmlNode n = m_root.GetFirstChild();
        if (n.IsProcessingInstruction()) {
            n.WriteTo(b, indent, step, lineEnd, flags);
            b.Append(lineEnd.CStr(), lineEnd.Length());
            n = n.GetNextSibling();
        } else {
            Put(b, "<?xml?>");
            Put(b, lineEnd);
        }
        // A document without a type name gets no DOCTYPE line: "<!DOCTYPE >"
        // would be read back by no parser, this one included.
        if ((flags & eWriteNoDoctype) == 0 && m_name.Length() > 0) {
            Put(b, "<!DOCTYPE ");
            Put(b, m_name);
            Put(b, ">");
            Put(b, lineEnd);
        }
        for (; !n.IsNull(); n = n.GetNextSibling()) {
            n.WriteTo(b, indent, step, lineEnd, flags);
            Put(b, lineEnd);
        }
        return b.ToString();
    } catch (const std::exception&) {
        return CQelString("");
    } catch (const char*) {
        return CQelString("");
    }
}
