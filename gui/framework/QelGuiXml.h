#pragma once
// The XML operations that only the GUI's pages need, on the library's
// document model: renaming an element, moving elements among their
// same-named siblings, removing or rewriting children by attribute, clearing
// attributes and loading a document from a file. Each keeps the parent's
// child-name index (first child of a name, number of children of it) right.
// On a null node every operation does nothing and answers 0 or false.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

// Renames an element.
void QelXmlSetName(CQelXmlNode& node, const CQelString& name);
// The nearest earlier sibling with this node's name; the null node when none.
CQelXmlNode QelXmlPrevWithSameName(const CQelXmlNode& node);
// Link a node without a parent right after / before `where`, under its parent.
bool QelXmlInsertAfter(const CQelXmlNode& where, const CQelXmlNode& node);
bool QelXmlInsertBefore(const CQelXmlNode& where, const CQelXmlNode& node);
// When `node` has no parent and `reference` is a real node of the same name,
// links it right before / after the reference.
bool QelXmlPlaceBefore(const CQelXmlNode& node, const CQelXmlNode& reference);
bool QelXmlPlaceAfter(const CQelXmlNode& node, const CQelXmlNode& reference);
// Moves a node (attached nowhere, or anywhere) right before / after a
// same-named reference; false and nothing changed for another name.
bool QelXmlMoveBefore(const CQelXmlNode& node, const CQelXmlNode& reference);
bool QelXmlMoveAfter(const CQelXmlNode& node, const CQelXmlNode& reference);
// Moves a node past its nearest earlier / later sibling of the same name.
bool QelXmlMoveUp(const CQelXmlNode& node);
bool QelXmlMoveDown(const CQelXmlNode& node);
// Removes every child of that name whose attribute exists and equals the
// value; answers how many went.
int32_t QelXmlRemoveChildrenWhere(const CQelXmlNode& parent, const CQelString& childName,
                                  const CQelString& attrName, const CQelString& value);
// Sets the attribute to the new value in every child of that name whose
// attribute equals the old value; answers how many changed.
int32_t QelXmlReplaceAttributeWhere(const CQelXmlNode& parent, const CQelString& childName,
                                    const CQelString& attrName, const CQelString& oldValue,
                                    const CQelString& newValue);
// Removes every attribute; answers how many went.
int32_t QelXmlRemoveAllAttributes(const CQelXmlNode& node);

// Reads at most the first 30 MB of the file and parses it into the document;
// on failure the document is unchanged and the error outputs are filled.
inline constexpr int32_t kQelXmlLoadLimit = 31457280;
bool QelXmlLoadFromFile(CQelXmlDocument& document, const CQelString& path, bool throwFlag,
                        CQelString* error = nullptr, int32_t* line = nullptr, int32_t* column = nullptr,
                        uint32_t options = 0);
