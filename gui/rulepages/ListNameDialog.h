#pragma once
// The name dialog of the list pages: asks for a new list's name or a list's
// new name in the one-line entry dialog, and while the name is taken shows
// "List name ... already exists" under "Error" and asks again with the typed
// text. Answers true with a free name that differs from the proposal in the
// rename case; false when cancelled (or a rename kept its name).

#include <functional>

#include "foundation/core/QelString.h"

class QWidget;

bool ZtAskListName(QWidget* owner, const char* module, bool newList, CQelString& name,
                   const std::function<bool(const CQelString&)>& isFree);
