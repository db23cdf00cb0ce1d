#pragma once
// One line of the daily connection log or HTTP log read back into fields, for
// the GUI's search of the logs. The parser relies only on the separators of
// the two layouts; a line that does not fit leaves every field it does not
// reach in its cleared state.
//
// connection log: "hh:mm:ss dd.mm.yyyy - hh:mm:ss dd.mm.yyyy, user [id], journal,
//   a:p --> a:p | a:p --> a:p, n n | n n, filter, rule, protocol"
// HTTP log: "hh:mm:ss dd.mm.yyyy a:p user [id] n n text a:p text text text"

#include <cstdint>

#include "foundation/core/QelString.h"

class CLogLineRecord {
public:
    enum : int32_t { eConnectionLog = 1, eHttpLog = 2 };

    // Clears the record, keeps kind and line, and parses by kind (another kind
    // leaves the record cleared).
    void Parse(int32_t kind, const CQelString& line);

    int32_t m_Kind = 0;
    CQelString m_Line;
    int64_t m_Start = 0, m_End = 0; // local-time time values, 0 when unread
    // [0] user and bracketed id; [1] text after the user; [2] addresses;
    // [3] byte counts; [4] first closing text; [5] key "first-->last|user";
    // [6] connection log: the closing texts; HTTP log: text and the rest.
    CQelString m_Fields[7];
    int32_t m_UserId = -2;
    // Connection log: [0]-[3] the counts in line order, [4] max of [0] and [2],
    // [5] max of [1] and [3]; HTTP log: [4] and [5] the two counts.
    int64_t m_Numbers[6] = {-1, -1, -1, -1, -1, -1};

private:
    void Clear();
    void ParseConnectionLine();
    void ParseHttpLine();
};
