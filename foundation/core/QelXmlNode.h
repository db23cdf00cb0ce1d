#pragma once
// Handles on the nodes of an XML document: the document root (kind 0),
// processing instructions (kind 1) and elements (kind 3). Text lives only in
// attribute values and in named values (an element whose whole content is text,
// kept as a name and text pair of its parent). A handle is one pointer to the
// node's shared link; copying it shares the node. A null node (a link without a
// record) stands for "no node": the end of a walk, a missing child, a creation
// that got no memory.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNodeImpl.h"

class CQelBuffer;
class CQelXmlAttrRef;

class CQelXmlNode {
public:
    enum : int32_t { eKindRoot = 0, eKindProcessingInstruction = 1, eKindElement = 3 };

    // A new detached node; a null node when no record can be had.
    CQelXmlNode(int32_t kind, const CQelString& name);
    // Shares the link; with null, a new null node.
    explicit CQelXmlNode(CQelXmlLink* link = nullptr);
    CQelXmlNode(const CQelXmlNode& other);
    CQelXmlNode& operator=(const CQelXmlNode& other);
    virtual ~CQelXmlNode();

    bool IsNull() const { return m_link->node == nullptr; }
    // The identity of the node: the same for every handle on it.
    const void* GetId() const { return m_link; }
    int32_t GetKind() const;
    CQelString GetName() const;
    bool IsProcessingInstruction() const { return GetKind() == eKindProcessingInstruction; }

    CQelXmlNode GetParent() const;
    CQelXmlNode GetFirstChild() const;
    CQelXmlNode GetNextSibling() const;
    CQelXmlNode NextWithSameName() const;
    // Moves this handle on to NextWithSameName and answers a copy of it.
    CQelXmlNode GetNextWithSameName();
    CQelXmlNode FindChild(const CQelString& name, int32_t* count = nullptr) const;
    CQelXmlNode FindChildByAttribute(const CQelString& childName, const CQelString& attrName,
                                     const CQelString& value, const CQelXmlNode& skip = CQelXmlNode()) const;

    // Links the child as the last child. Refused for a null node, for a child
    // that already has a parent, and for this node or one of its ancestors
    // (which would make the tree a cycle).
    bool AppendChild(const CQelXmlNode& child);
    bool RemoveChild(const CQelXmlNode& child);
    bool Remove();

    CQelString GetAttribute(const CQelString& name, bool* found = nullptr) const;
    // Setting an attribute again moves it to the end of the order.
    bool SetAttribute(const CQelString& name, const CQelString& value);
    bool RemoveAttribute(const CQelString& name);
    int32_t GetAttributeCount() const;
    CQelXmlAttrRef Attribute(const char* name);
    CQelXmlAttrRef operator[](const CQelString& name);
    CQelXmlAttrRef operator[](const CQelString& name) const;

    // Named values: setting one again replaces its text in place.
    bool SetValue(const CQelString& name, const CQelString& text);
    CQelString GetValue(const CQelString& name, bool* found = nullptr) const;
    int32_t GetValueCount() const;

    // Walks the attributes, or the named values, in order: f(name, value).
    template <class F> void ForEachAttribute(F f) const { ForEachEntry(AttributeList(), f); }
    template <class F> void ForEachValue(F f) const { ForEachEntry(ValueList(), f); }

    // Hidden data of the program, never written, parsed, cloned or compared.
    int SetHiddenPtr(const CQelString& name, intptr_t value0, QelXmlHiddenRelease release, intptr_t value1,
                     bool releaseReplaced);
    intptr_t GetHiddenPtr(const CQelString& name, bool* found = nullptr) const;
    int SetHiddenValue(const CQelString& name, int32_t value);
    int32_t GetHiddenValue(const CQelString& name, int32_t def, bool* found = nullptr) const;
    int RemoveHiddenPtr(const CQelString& name, bool release);

    CQelXmlNode Clone(bool deep) const;

    // The node's text with its subtree; no line end after the node itself.
    CQelString Write(const CQelString& indent, const CQelString& step, const CQelString& lineEnd,
                     int32_t flags) const;
    void WriteTo(CQelBuffer& buffer, const CQelString& indent, const CQelString& step,
                 const CQelString& lineEnd, int32_t flags) const;
    // Converts every attribute value and named value of the subtree from the
    // code page to UTF-8.
    void ConvertValues(int32_t codePage);

    CQelXmlLink* GetLink() const { return m_link; }

protected:
    CQelXmlNodeImpl* Record() const { return m_link->node; }

private:
    const CQelXmlNodeImpl::AttrList* AttributeList() const;
    const CQelXmlNodeImpl::AttrList* ValueList() const;
    template <class F> static void ForEachEntry(const CQelXmlNodeImpl::AttrList* list, F& f) {
        if (list != nullptr)
            for (const CQelXmlNodeImpl::Attr* a = list->GetHead(); a != nullptr; a = list->GetNext(a))
                f(a->name, a->value);
    }
    void WriteProcessingInstruction(CQelBuffer& buffer, const CQelString& indent) const;

    CQelXmlLink* m_link;
};

// A view that hands a node out as an element; it shares the link whatever the kind.
class CQelXmlElement : public CQelXmlNode {
public:
    using CQelXmlNode::CQelXmlNode;
    CQelXmlElement() = default;
    CQelXmlElement(const CQelXmlNode& node) : CQelXmlNode(node) {}
};

// A view that hands a node out as a processing instruction.
class CQelXmlProcessingInstruction : public CQelXmlNode {
public:
    using CQelXmlNode::CQelXmlNode;
    CQelXmlProcessingInstruction() = default;
    CQelXmlProcessingInstruction(const CQelXmlNode& node) : CQelXmlNode(node) {}
    // which 1: "version" (empty means "1.0"); which 2: "encoding" (empty means
    // "utf-8"); any other number changes nothing and answers false.
    bool SetParam(int32_t which, const CQelString& value);
};

// Names one attribute of one node; it also names the child element of that
// name. A read-only proxy refuses every change.
class CQelXmlAttrRef {
public:
    CQelXmlAttrRef(const CQelXmlNode& node, const CQelString& name, bool readOnly = false);
    CQelXmlAttrRef(const CQelXmlAttrRef& other);
    ~CQelXmlAttrRef();

    CQelString GetValue() const;
    CQelXmlNode GetChild() const;
    bool operator=(const CQelString& text);
    bool operator=(const char* text) { return *this = CQelString(text); }
    // Assignment between proxies copies the value, as Assign does.
    bool operator=(const CQelXmlAttrRef& other) { return Assign(other); }
    bool Assign(const CQelXmlAttrRef& other);
    bool XmlAttrValueDiffers(const CQelString& text) const { return GetValue() != text; }
    bool IsReadOnly() const { return m_readOnly != 0; }
    CQelXmlNode GetNode() const { return CQelXmlNode(m_link); }

private:
    CQelXmlLink* m_link;
    CQelString m_name;
    uint8_t m_readOnly;
};
