#include "foundation/core/QelXmlNode.h"

#include <new>

#include "foundation/core/QelXmlPools.h"

using Attr = CQelXmlNodeImpl::Attr;
using AttrList = CQelXmlNodeImpl::AttrList;
using NPtr = CQelXmlNodeImpl::NPtr;
using HiddenPtrs = CQelXmlNodeImpl::HiddenPtrs;

namespace {

// ---- links and records

void AddRef(CQelXmlLink* link) {
    link->refs.fetch_add(1, std::memory_order_relaxed);
}

// A handle always has a link, so a link that cannot be had is an allocation failure.
CQelXmlLink* NewLink(CQelXmlNodeImpl* record) {
    CQelXmlLink* link = QelXmlNewLink();
    if (link == nullptr)
        throw std::bad_alloc();
    link->node = record;
    return link;
}

void DestroyRecord(CQelXmlNodeImpl* record, CQelXmlLink*& pending);

CQelXmlLink* NextPending(CQelXmlLink* link) {
    return static_cast<CQelXmlLink*>(link->next);
}

// Drops one reference. A link that reaches zero goes on the pending chain
// (through its free next pointer) instead of being destroyed at once, so that
// freeing a deep tree never recurses.
bool ReleaseInto(CQelXmlLink* link, CQelXmlLink*& pending) {
    if (link->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return false;
    link->next = pending;
    pending = link;
    return true;
}

void Release(CQelXmlLink* link) {
    CQelXmlLink* pending = nullptr;
    ReleaseInto(link, pending);
    while (pending != nullptr) {
        CQelXmlLink* dead = pending;
        pending = NextPending(dead);
        if (dead->node != nullptr)
            DestroyRecord(dead->node, pending);
        QelXmlFreeLink(dead);
    }
}

using ChildList = CQelDList<CQelXmlLink>;

// ---- indexes, made on first use

template <class Index> Index* MakeIndex(Index*& slot, int32_t sizeHint) {
    if (slot == nullptr)
        slot = new (std::nothrow) Index(sizeHint, nullptr, 0, 1);
    return slot;
}

template <class Index, class V> bool IndexFind(Index* index, const CQelString& name, V* out) {
    return index != nullptr && index->Find(name, out) == 0;
}

void DestroyHidden(CQelXmlNodeImpl* r) {
    if (r->m_hidden == nullptr)
        return;
    for (;;) {
        auto it = r->m_hidden->Begin();
        if (!it.IsValid())
            break;
        CQelString name = it.Key();
        HiddenPtrs h = it.Value();
        r->m_hidden->Remove(name, nullptr);
        if (h.release != nullptr)
            h.release(name, h.value0, h.value1);
    }
    delete r->m_hidden;
    r->m_hidden = nullptr;
}

void DestroyRecord(CQelXmlNodeImpl* r, CQelXmlLink*& pending) {
    DestroyHidden(r);
    // The children that go with the record are queued in their order in front
    // of the pending ones: the tree is freed depth first, in document order.
    CQelXmlLink* first = nullptr;
    CQelXmlLink* last = nullptr;
    while (CQelXmlLink* child = r->m_children.GetHead()) {
        ChildList::Unlink(child);
        child->parent = nullptr;
        CQelXmlLink* chain = nullptr;
        if (!ReleaseInto(child, chain))
            continue;
        if (last == nullptr)
            first = child;
        else
            last->next = child;
        last = child;
    }
    if (last != nullptr) {
        last->next = pending;
        pending = first;
    }
    delete r->m_attrIndex;
    delete r->m_valueIndex;
    delete r->m_childIndex;
    // The entry lists give their entries back as the record is destroyed.
    QelXmlFreeRecord(r);
}

CQelXmlLink* NextSameName(CQelXmlLink* link) {
    if (link->node == nullptr || link->parent == nullptr)
        return nullptr;
    const CQelString& name = link->node->m_name;
    const ChildList& siblings = link->parent->node->m_children;
    for (CQelXmlLink* s = siblings.GetNext(link); s != nullptr; s = siblings.GetNext(s))
        if (s->node != nullptr && s->node->m_name == name)
            return s;
    return nullptr;
}

// The entry of a name: through the index when the list has one, else by a
// walk over the short list.
Attr* FindEntry(const AttrList& list, CQelXmlNodeImpl::AttrIndex* index, const CQelString& name) {
    if (index != nullptr) {
        Attr* a = nullptr;
        return index->Find(name, &a) == 0 ? a : nullptr;
    }
    for (Attr* a = list.GetHead(); a != nullptr; a = list.GetNext(a))
        if (a->name == name)
            return a;
    return nullptr;
}

// Builds the index of a list that has grown long. Without memory for it the
// list is simply searched in place.
void IndexEntries(const AttrList& list, CQelXmlNodeImpl::AttrIndex*& index, int32_t count) {
    if (index != nullptr || count <= CQelXmlNodeImpl::eIndexFrom || MakeIndex(index, 16) == nullptr)
        return;
    for (Attr* a = list.GetHead(); a != nullptr; a = list.GetNext(a))
        if (index->Add(a->name, a, 1) != 0) {
            delete index;
            index = nullptr;
            return;
        }
}

// Sets an entry of an ordered list. With moveToEnd an entry set again is
// replaced by a new one at the end; otherwise its text changes in place.
bool SetEntry(AttrList& list, CQelXmlNodeImpl::AttrIndex*& index, int32_t& count, const CQelString& name,
              const CQelString& value, bool moveToEnd) {
    Attr* old = FindEntry(list, index, name);
    if (old != nullptr && !moveToEnd) {
        old->value = value;
        return true;
    }
    Attr* a = QelXmlNewAttr();
    if (a == nullptr)
        return false;
    a->name = name;
    a->value = value;
    if (index != nullptr && index->Add(name, a, 1) != 0) {
        QelXmlFreeAttr(a);
        return false;
    }
    if (old != nullptr) {
        CQelXmlNodeImpl::AttrList::Unlink(old);
        QelXmlFreeAttr(old);
        --count;
    }
    list.AddTail(a);
    IndexEntries(list, index, ++count);
    return true;
}

CQelString GetEntry(const AttrList& list, CQelXmlNodeImpl::AttrIndex* index, const CQelString& name,
                    bool* found) {
    Attr* a = FindEntry(list, index, name);
    if (found != nullptr)
        *found = a != nullptr;
    return a != nullptr ? a->value : CQelString();
}

// The first child of a name and the number of children bearing it.
NPtr FindChildEntry(const CQelXmlNodeImpl* r, const CQelString& name) {
    NPtr p;
    if (r->m_childIndex != nullptr) {
        r->m_childIndex->Find(name, &p);
        return p;
    }
    for (CQelXmlLink* c = r->m_children.GetHead(); c != nullptr; c = r->m_children.GetNext(c))
        if (c->node->m_name == name && p.count++ == 0)
            p.first = c;
    return p;
}

// Builds the child-name index of a record whose children have become many.
void IndexChildren(CQelXmlNodeImpl* r) {
    if (r->m_childIndex != nullptr || r->m_childCount <= CQelXmlNodeImpl::eIndexFrom ||
        MakeIndex(r->m_childIndex, 16) == nullptr)
        return;
    for (CQelXmlLink* c = r->m_children.GetHead(); c != nullptr; c = r->m_children.GetNext(c)) {
        NPtr* p = r->m_childIndex->Lookup(c->node->m_name);
        if (p != nullptr) {
            ++p->count;
        } else if (r->m_childIndex->Add(c->node->m_name, NPtr{c, 1}, 1) != 0) {
            delete r->m_childIndex;
            r->m_childIndex = nullptr;
            return;
        }
    }
}

} // namespace

// ---- construction and lifetime

CQelXmlNode::CQelXmlNode(int32_t kind, const CQelString& name) : m_link(nullptr) {
    CQelXmlNodeImpl* record = QelXmlNewRecord();
    if (record != nullptr) {
        record->m_kind = kind;
        record->m_name = name;
        CQelXmlLink* link = QelXmlNewLink();
        if (link != nullptr) {
            link->node = record;
            m_link = link;
        } else {
            QelXmlFreeRecord(record);
        }
    }
    if (m_link == nullptr)
        m_link = NewLink(nullptr);
}

CQelXmlNode::CQelXmlNode(CQelXmlLink* link) : m_link(link) {
    if (m_link != nullptr)
        AddRef(m_link);
    else
        m_link = NewLink(nullptr);
}

CQelXmlNode::CQelXmlNode(const CQelXmlNode& other) : m_link(other.m_link) {
    AddRef(m_link);
}

CQelXmlNode& CQelXmlNode::operator=(const CQelXmlNode& other) {
    CQelXmlLink* old = m_link;
    AddRef(other.m_link);
    m_link = other.m_link;
    Release(old);
    return *this;
}

CQelXmlNode::~CQelXmlNode() {
    Release(m_link);
}

// ---- reading

int32_t CQelXmlNode::GetKind() const {
    return IsNull() ? -1 : Record()->m_kind;
}

CQelString CQelXmlNode::GetName() const {
    return IsNull() ? CQelString() : Record()->m_name;
}

CQelXmlNode CQelXmlNode::GetParent() const {
    if (IsNull())
        return *this;
    return CQelXmlNode(m_link->parent);
}

CQelXmlNode CQelXmlNode::GetFirstChild() const {
    return CQelXmlNode(IsNull() ? nullptr : Record()->m_children.GetHead());
}

CQelXmlNode CQelXmlNode::GetNextSibling() const {
    CQelXmlLink* parent = m_link->parent;
    return CQelXmlNode(parent != nullptr ? parent->node->m_children.GetNext(m_link) : nullptr);
}

CQelXmlNode CQelXmlNode::NextWithSameName() const {
    return CQelXmlNode(NextSameName(m_link));
}

CQelXmlNode CQelXmlNode::GetNextWithSameName() {
    *this = NextWithSameName();
    return *this;
}

CQelXmlNode CQelXmlNode::FindChild(const CQelString& name, int32_t* count) const {
    NPtr p = IsNull() ? NPtr() : FindChildEntry(Record(), name);
    if (count != nullptr)
        *count = p.count;
    return CQelXmlNode(p.first);
}

CQelXmlNode CQelXmlNode::FindChildByAttribute(const CQelString& childName, const CQelString& attrName,
                                              const CQelString& value, const CQelXmlNode& skip) const {
    for (CQelXmlNode c = FindChild(childName); !c.IsNull(); c = c.NextWithSameName()) {
        if (c.m_link == skip.m_link)
            continue;
        bool found = false;
        CQelString v = c.GetAttribute(attrName, &found);
        if (found && v == value)
            return c;
    }
    return CQelXmlNode();
}

// ---- children

bool CQelXmlNode::AppendChild(const CQelXmlNode& child) {
    CQelXmlLink* c = child.m_link;
    if (IsNull() || c->node == nullptr || c->parent != nullptr)
        return false;
    for (CQelXmlLink* up = m_link; up != nullptr; up = up->parent)
        if (up == c)
            return false;
    CQelXmlNodeImpl* r = Record();
    if (r->m_childIndex != nullptr) {
        NPtr* p = r->m_childIndex->Lookup(c->node->m_name);
        if (p != nullptr)
            ++p->count;
        else if (r->m_childIndex->Add(c->node->m_name, NPtr{c, 1}, 1) != 0)
            return false;
    }
    AddRef(c);
    r->m_children.AddTail(c);
    c->parent = m_link;
    ++r->m_childCount;
    IndexChildren(r);
    return true;
}

bool CQelXmlNode::RemoveChild(const CQelXmlNode& child) {
    CQelXmlLink* c = child.m_link;
    if (IsNull() || c->parent != m_link)
        return false;
    CQelXmlNodeImpl* r = Record();
    const CQelString name = c->node->m_name;
    if (NPtr* p = r->m_childIndex != nullptr ? r->m_childIndex->Lookup(name) : nullptr) {
        if (p->count > 1) {
            --p->count;
            if (p->first == c)
                p->first = NextSameName(c);
        } else {
            r->m_childIndex->Remove(name, nullptr);
        }
    }
    ChildList::Unlink(c);
    c->parent = nullptr;
    --r->m_childCount;
    Release(c);
    return true;
}

bool CQelXmlNode::Remove() {
    if (m_link->parent == nullptr)
        return false;
    CQelXmlNode parent(m_link->parent);
    return parent.RemoveChild(*this);
}

// ---- attributes and named values

CQelString CQelXmlNode::GetAttribute(const CQelString& name, bool* found) const {
    if (IsNull()) {
        if (found != nullptr)
            *found = false;
        return CQelString();
    }
    return GetEntry(Record()->m_attributes, Record()->m_attrIndex, name, found);
}

bool CQelXmlNode::SetAttribute(const CQelString& name, const CQelString& value) {
    CQelXmlNodeImpl* r = Record();
    return r != nullptr && SetEntry(r->m_attributes, r->m_attrIndex, r->m_attrCount, name, value, true);
}

bool CQelXmlNode::RemoveAttribute(const CQelString& name) {
    CQelXmlNodeImpl* r = Record();
    Attr* a = r != nullptr ? FindEntry(r->m_attributes, r->m_attrIndex, name) : nullptr;
    if (a == nullptr)
        return false;
    if (r->m_attrIndex != nullptr)
        r->m_attrIndex->Remove(name, nullptr);
    CQelXmlNodeImpl::AttrList::Unlink(a);
    QelXmlFreeAttr(a);
    --r->m_attrCount;
    return true;
}

int32_t CQelXmlNode::GetAttributeCount() const {
    return IsNull() ? 0 : Record()->m_attrCount;
}

bool CQelXmlNode::SetValue(const CQelString& name, const CQelString& text) {
    CQelXmlNodeImpl* r = Record();
    return r != nullptr && SetEntry(r->m_values, r->m_valueIndex, r->m_valueCount, name, text, false);
}

CQelString CQelXmlNode::GetValue(const CQelString& name, bool* found) const {
    if (IsNull()) {
        if (found != nullptr)
            *found = false;
        return CQelString();
    }
    return GetEntry(Record()->m_values, Record()->m_valueIndex, name, found);
}

int32_t CQelXmlNode::GetValueCount() const {
    return IsNull() ? 0 : Record()->m_valueCount;
}

const AttrList* CQelXmlNode::AttributeList() const {
    return IsNull() ? nullptr : &Record()->m_attributes;
}

const AttrList* CQelXmlNode::ValueList() const {
    return IsNull() ? nullptr : &Record()->m_values;
}

CQelXmlAttrRef CQelXmlNode::Attribute(const char* name) {
    return CQelXmlAttrRef(*this, CQelString(name));
}

CQelXmlAttrRef CQelXmlNode::operator[](const CQelString& name) {
    return CQelXmlAttrRef(*this, name);
}

CQelXmlAttrRef CQelXmlNode::operator[](const CQelString& name) const {
    return CQelXmlAttrRef(*this, name, true);
}

// ---- hidden data

int CQelXmlNode::SetHiddenPtr(const CQelString& name, intptr_t value0, QelXmlHiddenRelease release,
                              intptr_t value1, bool releaseReplaced) {
    if (IsNull())
        return -1;
    CQelXmlNodeImpl* r = Record();
    const HiddenPtrs fresh{value0, release, value1};
    HiddenPtrs old;
    if (IndexFind(r->m_hidden, name, &old)) {
        if (old == fresh)
            return 0;
        r->m_hidden->Remove(name, nullptr);
        if (releaseReplaced && old.release != nullptr)
            old.release(name, old.value0, old.value1);
    }
    if (MakeIndex(r->m_hidden, 1) == nullptr)
        return 2;
    return r->m_hidden->Add(name, fresh, 1);
}

intptr_t CQelXmlNode::GetHiddenPtr(const CQelString& name, bool* found) const {
    HiddenPtrs h;
    bool ok = !IsNull() && IndexFind(Record()->m_hidden, name, &h);
    if (found != nullptr)
        *found = ok;
    return ok ? h.value0 : 0;
}

int CQelXmlNode::SetHiddenValue(const CQelString& name, int32_t value) {
    return SetHiddenPtr(name, value, nullptr, 0, true);
}

int32_t CQelXmlNode::GetHiddenValue(const CQelString& name, int32_t def, bool* found) const {
    bool ok = false;
    intptr_t v = GetHiddenPtr(name, &ok);
    if (found != nullptr)
        *found = ok;
    return ok ? static_cast<int32_t>(static_cast<uint32_t>(v)) : def;
}

int CQelXmlNode::RemoveHiddenPtr(const CQelString& name, bool release) {
    if (IsNull())
        return -1;
    HiddenPtrs h;
    if (!IndexFind(Record()->m_hidden, name, &h))
        return 1;
    Record()->m_hidden->Remove(name, nullptr);
    if (release && h.release != nullptr)
        h.release(name, h.value0, h.value1);
    return 0;
}

// ---- cloning

CQelXmlNode CQelXmlNode::Clone(bool deep) const {
    if (IsNull())
        return CQelXmlNode();
    CQelXmlNode copy(Record()->m_kind, Record()->m_name);
    ForEachAttribute(
        [&](const CQelString& name, const CQelString& value) { copy.SetAttribute(name, value); });
    ForEachValue([&](const CQelString& name, const CQelString& value) { copy.SetValue(name, value); });
    const ChildList& children = Record()->m_children;
    if (deep)
        for (CQelXmlLink* c = children.GetHead(); c != nullptr; c = children.GetNext(c))
            copy.AppendChild(CQelXmlNode(c).Clone(true));
    return copy;
}

// ---- the proxy

CQelXmlAttrRef::CQelXmlAttrRef(const CQelXmlNode& node, const CQelString& name, bool readOnly)
    : m_link(node.GetLink()), m_name(name), m_readOnly(readOnly ? 1 : 0) {
    AddRef(m_link);
}

CQelXmlAttrRef::CQelXmlAttrRef(const CQelXmlAttrRef& other)
    : m_link(other.m_link), m_name(other.m_name), m_readOnly(other.m_readOnly) {
    AddRef(m_link);
}

CQelXmlAttrRef::~CQelXmlAttrRef() {
    Release(m_link);
}

CQelString CQelXmlAttrRef::GetValue() const {
    return GetNode().GetAttribute(m_name);
}

CQelXmlNode CQelXmlAttrRef::GetChild() const {
    return GetNode().FindChild(m_name);
}

bool CQelXmlAttrRef::operator=(const CQelString& text) {
    if (m_readOnly != 0)
        return false;
    return GetNode().SetAttribute(m_name, text);
}

bool CQelXmlAttrRef::Assign(const CQelXmlAttrRef& other) {
    if (m_readOnly != 0)
        return false;
    return GetNode().SetAttribute(m_name, other.GetValue());
}

// ---- views

bool CQelXmlProcessingInstruction::SetParam(int32_t which, const CQelString& value) {
    if (which == 1)
        return SetAttribute(CQelString("version"), value.Length() == 0 ? CQelString("1.0") : value);
    if (which == 2)
        return SetAttribute(CQelString("encoding"), value.Length() == 0 ? CQelString("utf-8") : value);
    return false;
}
