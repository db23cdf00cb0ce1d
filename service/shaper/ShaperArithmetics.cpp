// The shaper expression context: the names it registers and its place on the
// shaper trees.

#include "service/shaper/ShaperArithmetics.h"

#include "foundation/core/QelLogging.h"

namespace {

const CQelString kFunctionNames[] = {"ruleconnections",
                                     "shaperconnections",
                                     "time",
                                     "v",
                                     "traffic",
                                     "url",
                                     "host",
                                     "test",
                                     "ruleuserscount",
                                     "ruleusers",
                                     "printf",
                                     "forcedprintf",
                                     "shaper_children_count",
                                     "shaperchildrencount",
                                     "getvar",
                                     "setvar"};
const CQelString kValueNames[] = {"false", "true", "break", "unlimited", "unchanged"};

} // namespace

ShaperArithmetics::ShaperArithmetics() {
    m_Expression.SetFunctionNames(kFunctionNames, int32_t(std::size(kFunctionNames)));
    m_Expression.SetValueNames(kValueNames, int32_t(std::size(kValueNames)));
    LogPrintf(nullptr, "Shapers functions with arguments list:\n");
    for (size_t i = 0; i < std::size(kFunctionNames); ++i)
        LogPrintf(nullptr, "%2d. %S\n", int32_t(i + 1), kFunctionNames[i]);
    LogPrintf(nullptr, "\n");
    LogPrintf(nullptr, "Shapers functions with out of arguments list:\n");
    for (size_t i = 0; i < std::size(kValueNames); ++i)
        LogPrintf(nullptr, "%2d. %S\n", int32_t(i + 1), kValueNames[i]);
    LogPrintf(nullptr, "\n");
}

ShaperArithmetics* ShaperArithmetics::Install(CQelShaperTrees& trees) {
    if (!trees.GetUserObject())
        trees.SetUserObject(new ShaperArithmetics);
    return Of(trees);
}

ShaperArithmetics* ShaperArithmetics::Of(const CQelShaperTrees& trees) {
    return dynamic_cast<ShaperArithmetics*>(trees.GetUserObject());
}
