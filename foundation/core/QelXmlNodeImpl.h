#pragma once
// The record behind one XML node and the link that every handle on the node
// shares. Node records, links and attribute entries come from three shared
// node pools. The name indexes are built once a list grows past a few entries
// (eIndexFrom); a short list is searched in place, which costs less than a
// table of its own for every node of a document.

#include <atomic>
#include <cstdint>

#include "foundation/core/QelDList.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"

class CQelXmlNodeImpl;

// The reference-counted link of a node: its place in the parent's children
// list, the record, the count of handles (plus one while it is a child) and the
// parent's link.
template <class T> class CQelRefDLink {
public:
    struct Impl : public CQelDLink {
        T* node = nullptr;
        std::atomic<int32_t> refs{1};
        Impl* parent = nullptr;
    };
};

using CQelXmlLink = CQelRefDLink<CQelXmlNodeImpl>::Impl;

// Release function of a hidden-data entry: gets the entry's name and its two words.
using QelXmlHiddenRelease = void (*)(CQelString name, intptr_t value0, intptr_t value1);

// One attribute or one named value: a name and its text.
struct CQelXmlAttrEntry : public CQelDLink {
    CQelString name;
    CQelString value;
};

// The owning lists of entries give them back to the entry pool.
template <> struct CQelDListDeleter<CQelXmlAttrEntry> { static void Delete(CQelXmlAttrEntry* entry); };

class CQelXmlNodeImpl {
public:
    using Attr = CQelXmlAttrEntry;
    // The first child bearing a name, and how many bear it.
    struct NPtr {
        CQelXmlLink* first = nullptr;
        int32_t count = 0;
    };
    struct HiddenPtrs {
        intptr_t value0 = 0;
        QelXmlHiddenRelease release = nullptr;
        intptr_t value1 = 0;
        bool operator==(const HiddenPtrs&) const = default;
    };
    using AttrList = CQelDListAD<Attr>;
    using AttrIndex = CQelUnivHash_New_KeyIsClass<CQelString, Attr*>;
    using ChildIndex = CQelUnivHash_New_KeyIsClass<CQelString, NPtr>;
    using HiddenIndex = CQelUnivHash_New_KeyIsClass<CQelString, HiddenPtrs>;

    // Lists of up to this many entries are searched without an index.
    enum : int32_t { eIndexFrom = 8 };

    int32_t m_kind = 0;
    CQelString m_name;
    // The children in order; the list holds one reference on each child's link.
    CQelDList<CQelXmlLink> m_children;
    AttrList m_attributes;
    AttrIndex* m_attrIndex = nullptr;
    int32_t m_attrCount = 0;
    AttrList m_values;
    AttrIndex* m_valueIndex = nullptr;
    int32_t m_valueCount = 0;
    ChildIndex* m_childIndex = nullptr;
    int32_t m_childCount = 0;
    HiddenIndex* m_hidden = nullptr;
};
