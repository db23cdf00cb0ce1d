#pragma once
// The three shared pools of the XML model: node records, links and attribute
// entries (attributes and named values alike). Each comes from its own global
// pool slot under the library global lock, through a cache of free nodes per
// thread; a record is constructed when taken and destroyed when returned. A
// take answers null when the pool has no node.

#include "foundation/core/QelXmlNodeImpl.h"

CQelXmlNodeImpl* QelXmlNewRecord();
void QelXmlFreeRecord(CQelXmlNodeImpl* record);
CQelXmlLink* QelXmlNewLink();
void QelXmlFreeLink(CQelXmlLink* link);
CQelXmlNodeImpl::Attr* QelXmlNewAttr();
void QelXmlFreeAttr(CQelXmlNodeImpl::Attr* attr);
