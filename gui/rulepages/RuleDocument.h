#pragma once
// Small reading and writing helpers over the configuration document that the
// rules page and the rule editors share: the root that holds a rule, an
// element's children of one name, attribute presence, texts as byte strings
// (stored values may hold the bytes 0x00, 0x01, 0x02 and 0x05), and the
// shaper and congestion-control references in their displayed form.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"

// The element under the document root above the rule (ZeltraneConfig); for
// a rule attached nowhere, the main sheet's configuration root.
CQelXmlNode RuleConfigRoot(const CQelXmlNode& rule);

// The children of that name, in document order.
std::vector<CQelXmlNode> ChildrenNamed(const CQelXmlNode& parent, const char* name);
// The children of that name of the root's child container, in order.
std::vector<CQelXmlNode> ListsOf(const CQelXmlNode& root, const char* container, const char* child);

bool HasAttr(const CQelXmlNode& node, const char* name);
// The attribute's bytes; a missing one reads as empty.
std::string AttrText(const CQelXmlNode& node, const char* name);
void SetAttrText(CQelXmlNode& node, const char* name, std::string_view value);
void RemoveAttr(CQelXmlNode& node, const char* name);

// A byte string as the library's string (embedded zero bytes kept).
CQelString ToQel(std::string_view text);

// Shaper references: steps joined by 0x01, 0x02 for the per-user level, the
// lone 0x05 for "no shaper".
inline constexpr char kShaperStep = '\x01';
inline constexpr char kShaperUserLevel = '\x02';
inline constexpr char kShaperNone = '\x05';
// The reference's steps joined by "." with the per-user step shown as
// "user"; the lone 0x05 gives noneText.
std::string ShaperReferenceText(std::string_view reference, std::string_view noneText);
// Congestion-control references: algorithm, 0x00, relay server; shown with "/".
std::string CCReferenceText(std::string_view reference);
