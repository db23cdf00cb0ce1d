#include "gui/framework/QelGuiXml.h"

#include <vector>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelXmlNodeImpl.h"

namespace {

using NPtr = CQelXmlNodeImpl::NPtr;
using ChildList = CQelDList<CQelXmlLink>;

CQelXmlNodeImpl* RecordOf(const CQelXmlNode& node) {
    return node.GetLink()->node;
}

CQelXmlNodeImpl* ParentRecord(const CQelXmlNode& node) {
    CQelXmlLink* parent = node.GetLink()->parent;
    return parent != nullptr ? parent->node : nullptr;
}

CQelXmlLink* NextSameName(CQelXmlLink* link, const CQelString& name) {
    const ChildList& siblings = link->parent->node->m_children;
    for (CQelXmlLink* s = siblings.GetNext(link); s != nullptr; s = siblings.GetNext(s))
        if (s->node != nullptr && s->node->m_name == name)
            return s;
    return nullptr;
}

// True when a comes before b among the children of one parent.
bool ComesBefore(CQelXmlLink* a, CQelXmlLink* b) {
    const ChildList& siblings = a->parent->node->m_children;
    for (CQelXmlLink* s = siblings.GetNext(a); s != nullptr; s = siblings.GetNext(s))
        if (s == b)
            return true;
    return false;
}

// Links `link` (no parent) into the parent's children beside `where`.
void LinkBeside(CQelXmlLink* where, CQelXmlLink* link, bool after) {
    CQelXmlNodeImpl* parent = where->parent->node;
    CQelDLink* w = where;
    CQelDLink* l = link;
    if (after) {
        l->prev = w;
        l->next = w->next;
        w->next->prev = l;
        w->next = l;
    } else {
        l->next = w;
        l->prev = w->prev;
        w->prev->next = l;
        w->prev = l;
    }
    // The children's list holds one reference on each child's link.
    link->refs.fetch_add(1, std::memory_order_relaxed);
    link->parent = where->parent;
    ++parent->m_childCount;
    if (parent->m_childIndex == nullptr)
        return;
    NPtr* p = parent->m_childIndex->Lookup(link->node->m_name);
    if (p == nullptr) {
        if (parent->m_childIndex->Add(link->node->m_name, NPtr{link, 1}, 1) != 0) {
            delete parent->m_childIndex; // the walk over the children stands in for it
            parent->m_childIndex = nullptr;
        }
        return;
    }
    ++p->count;
    if (!after && p->first == where)
        p->first = link;
}

bool Insert(const CQelXmlNode& where, const CQelXmlNode& node, bool after) {
    CQelXmlLink* w = where.GetLink();
    CQelXmlLink* n = node.GetLink();
    if (w->node == nullptr || n->node == nullptr || w->parent == nullptr || n->parent != nullptr || w == n)
        return false;
    LinkBeside(w, n, after);
    return true;
}

bool Place(const CQelXmlNode& node, const CQelXmlNode& reference, bool after) {
    if (node.IsNull() || reference.IsNull() || node.GetLink()->parent != nullptr)
        return false;
    if (RecordOf(node)->m_name != RecordOf(reference)->m_name)
        return false;
    return Insert(reference, node, after);
}

bool Move(const CQelXmlNode& node, const CQelXmlNode& reference, bool after) {
    if (node.IsNull() || reference.IsNull() || RecordOf(node)->m_name != RecordOf(reference)->m_name ||
        node.GetId() == reference.GetId() || reference.GetLink()->parent == nullptr)
        return false;
    CQelXmlNode keep(node); // the handle keeps the node alive while it is unlinked
    keep.Remove();
    return Place(keep, reference, after);
}

} // namespace

void QelXmlSetName(CQelXmlNode& node, const CQelString& name) {
    if (node.IsNull())
        return;
    CQelXmlNodeImpl* r = RecordOf(node);
    if (r->m_name == name)
        return;
    CQelXmlLink* link = node.GetLink();
    CQelXmlNodeImpl* parent = ParentRecord(node);
    if (parent == nullptr || parent->m_childIndex == nullptr) {
        r->m_name = name; // the parent's children are searched in place
        return;
    }
    const CQelString oldName = r->m_name;
    if (NPtr* p = parent->m_childIndex->Lookup(oldName)) {
        if (--p->count <= 0) {
            parent->m_childIndex->Remove(oldName, nullptr);
        } else if (p->first == link) {
            CQelXmlLink* next = NextSameName(link, oldName);
            if (next != nullptr)
                p->first = next;
            else
                parent->m_childIndex->Remove(oldName, nullptr);
        }
    }
    r->m_name = name;
    NPtr* p = parent->m_childIndex->Lookup(name);
    if (p == nullptr) {
        if (parent->m_childIndex->Add(name, NPtr{link, 1}, 1) != 0) {
            delete parent->m_childIndex;
            parent->m_childIndex = nullptr;
        }
        return;
    }
    ++p->count;
    if (!ComesBefore(p->first, link))
        p->first = link;
}

CQelXmlNode QelXmlPrevWithSameName(const CQelXmlNode& node) {
    CQelXmlLink* link = node.GetLink();
    if (link->node == nullptr || link->parent == nullptr)
        return CQelXmlNode();
    const ChildList& siblings = link->parent->node->m_children;
    for (CQelXmlLink* s = siblings.GetPrev(link); s != nullptr; s = siblings.GetPrev(s))
        if (s->node != nullptr && s->node->m_name == link->node->m_name)
            return CQelXmlNode(s);
    return CQelXmlNode();
}

bool QelXmlInsertAfter(const CQelXmlNode& where, const CQelXmlNode& node) {
    return Insert(where, node, true);
}

bool QelXmlInsertBefore(const CQelXmlNode& where, const CQelXmlNode& node) {
    return Insert(where, node, false);
}

bool QelXmlPlaceBefore(const CQelXmlNode& node, const CQelXmlNode& reference) {
    return Place(node, reference, false);
}

bool QelXmlPlaceAfter(const CQelXmlNode& node, const CQelXmlNode& reference) {
    return Place(node, reference, true);
}

bool QelXmlMoveBefore(const CQelXmlNode& node, const CQelXmlNode& reference) {
    return Move(node, reference, false);
}

bool QelXmlMoveAfter(const CQelXmlNode& node, const CQelXmlNode& reference) {
    return Move(node, reference, true);
}

bool QelXmlMoveUp(const CQelXmlNode& node) {
    CQelXmlNode prev = QelXmlPrevWithSameName(node);
    return !prev.IsNull() && Move(node, prev, false);
}

bool QelXmlMoveDown(const CQelXmlNode& node) {
    CQelXmlNode next = node.NextWithSameName();
    return !next.IsNull() && Move(node, next, true);
}

int32_t QelXmlRemoveChildrenWhere(const CQelXmlNode& parent, const CQelString& childName,
                                  const CQelString& attrName, const CQelString& value) {
    int32_t removed = 0;
    CQelXmlNode c = parent.IsNull() ? CQelXmlNode() : parent.FindChild(childName);
    while (!c.IsNull()) {
        CQelXmlNode next = c.NextWithSameName(); // taken before the removal
        bool found = false;
        const CQelString v = c.GetAttribute(attrName, &found);
        if (found && v == value && c.Remove())
            ++removed;
        c = next;
    }
    return removed;
}

int32_t QelXmlReplaceAttributeWhere(const CQelXmlNode& parent, const CQelString& childName,
                                    const CQelString& attrName, const CQelString& oldValue,
                                    const CQelString& newValue) {
    int32_t changed = 0;
    for (CQelXmlNode c = parent.IsNull() ? CQelXmlNode() : parent.FindChild(childName); !c.IsNull();
         c = c.NextWithSameName()) {
        bool found = false;
        const CQelString v = c.GetAttribute(attrName, &found);
        if (found && v == oldValue && c.SetAttribute(attrName, newValue))
            ++changed;
    }
    return changed;
}

int32_t QelXmlRemoveAllAttributes(const CQelXmlNode& node) {
    if (node.IsNull())
        return 0;
    std::vector<CQelString> names;
    node.ForEachAttribute([&](const CQelString& name, const CQelString&) { names.push_back(name); });
    int32_t removed = 0;
    for (const CQelString& name : names)
        removed += node.GetLink() != nullptr && CQelXmlNode(node).RemoveAttribute(name) ? 1 : 0;
    return removed;
}

bool QelXmlLoadFromFile(CQelXmlDocument& document, const CQelString& path, bool throwFlag, CQelString* error,
                        int32_t* line, int32_t* column, uint32_t options) {
    CQelFile file(path, "R|SrSw", throwFlag);
    if (!file.IsOpen())
        return false;
    int64_t size = CQelFile::Length(path, false);
    if (size < 0 || size > kQelXmlLoadLimit)
        size = kQelXmlLoadLimit;
    std::vector<char> bytes(static_cast<size_t>(size) + 1);
    int32_t total = 0;
    while (total < static_cast<int32_t>(size)) {
        const int32_t got = file.Read(bytes.data() + total, static_cast<int32_t>(size) - total);
        if (got <= 0)
            break;
        total += got;
    }
    CQelXmlDocument loaded(CQelString("doc"));
    if (!loaded.Parse(CQelString(bytes.data(), total), error, line, column, options))
        return false;
    document = loaded;
    return true;
}
