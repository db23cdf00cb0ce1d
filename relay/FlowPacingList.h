#pragma once
// FlowPacingList: the relay server's algorithm list, the file "cclist.xml" in
// the current folder (document type FlowPacingAndAvoidanceList, root List
// with a System attribute, one FlowPacing element per algorithm). Load reads
// it once at start-up into g_ListDocument and g_ListText, the text that every
// control connection sends; WriteDefault writes the built-in list.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"

inline constexpr char kFlowPacingListFile[] = "cclist.xml";
inline constexpr char kFlowPacingDocName[] = "FlowPacingAndAvoidanceList";
inline constexpr char kFlowPacingDefaultSystem[] = "linux kernel version 2.6.31";
// How much of the file is read; what lies beyond is not.
inline constexpr int32_t kFlowPacingMaxFile = 31457280;

// The list as loaded: empty until a load succeeds.
extern CQelXmlDocument g_ListDocument;
// The list's text as written right after the load; null until then. Only
// read once the socket threads run.
extern CQelString g_ListText;

namespace FlowPacingList {
// One entry of the built-in list.
struct Entry {
    const char* m_Name;
    const char* m_Description;
    const char* m_LongDescription;
};
// The 14 entries of the built-in list, in order.
const Entry* DefaultEntries(int32_t* count);

// A null system keeps the file's System attribute. False, with the reason on
// the console, when the file cannot be read or parsed or its text is longer
// than a control block can carry; the list then stays as it was.
bool Load(const char* system);
// Writes the built-in list to the file; the loaded list stays as it is.
bool WriteDefault(const char* system);
// Empties the loaded list (tests).
void Reset();
} // namespace FlowPacingList
