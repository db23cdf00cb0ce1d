// The two shaper trees ("send" and "recv") of the shaper thread, built from
// the "ShapersLists" section: one node per "Shaper" element, found by name or
// user id and updated in place, or created; "Condition" elements become the
// conditions of the "General" node that holds them.
#include <string>

#include "foundation/net/QelSocketsLibrary.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"

namespace {

constexpr int32_t kNoUserShaper = -3;
constexpr int32_t kTemplateUserShaper = -2;

CQelString Substitute(CQelString text, const CQelString* sources, const CQelString* replacements,
                      int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (sources[i].Length() > 0)
            text.Replace(sources[i], replacements[i]);
    return text;
}

} // namespace

void CConfig::ApplyShapers(const CQelXmlNode& lists, const CQelString* sources,
                           const CQelString* replacements, int32_t count) {
    if (!g_pQelSocketsLibrary)
        return;
    CQelShaperThread& trees = g_pQelSocketsLibrary->ShaperThread();
    trees.PurgeShapers();
    auto root = [&](CQelTcpShaper*& slot, const char* name, int32_t direction) {
        if (!slot) {
            slot = new (std::nothrow) CQelTcpShaper(CQelString(name), 1.0, -1);
            if (slot)
                trees.AddRoot(slot);
        }
        if (slot)
            LoadShaperChildren(slot, lists, direction, sources, replacements, count);
    };
    root(trees.m_pSendRoot, "send", 0);
    root(trees.m_pRecvRoot, "recv", 1);
}

void CConfig::LoadShaperChildren(CQelTcpShaper* parent, const CQelXmlNode& element, int32_t direction,
                                 const CQelString* sources, const CQelString* replacements, int32_t count) {
    const CXmlNames& n = m_Names;
    CQelShaperThread& trees = g_pQelSocketsLibrary->ShaperThread();
    CQelTcpShaper* templateNode = nullptr;
    bool haveTemplate = false;
    double templateWeight = 1.0;
    int32_t templateMax = -1;
    for (CQelXmlNode e = element.FindChild(n.Shaper); !e.IsNull(); e = e.NextWithSameName()) {
        CQelString weightText = e.GetAttribute(direction == 0 ? n.Shaper_SWeight : n.Shaper_RWeight);
        CQelString maxText = e.GetAttribute(direction == 0 ? n.Shaper_SMaxSpeed : n.Shaper_RMaxSpeed);
        weightText = Substitute(weightText, sources, replacements, count);
        maxText = Substitute(maxText, sources, replacements, count);
        double weight = ZtReadDouble(weightText, 1.0);
        int32_t maximum = ZtReadInt(maxText, -1);
        CQelString type = e.GetAttribute(n.Shaper_Type);
        CQelTcpShaper* node = nullptr;
        if (type == n.Shaper_General) {
            CQelString name = e.GetAttribute(n.Shaper_Name);
            node = trees.FindShaper(name, 0, kNoUserShaper, parent, false);
            if (node) {
                node->SetLimits(weight, maximum);
            } else {
                node = new (std::nothrow) CQelTcpShaper(name, weight, maximum);
                if (node && !parent->AddChild(node)) {
                    delete node;
                    node = nullptr;
                }
            }
            if (node) {
                CQelDListAD<CQelTcpShaper::Condition> conditions;
                IZtShaperConditions* factory = ZtConfigHooks().m_pShaperConditions;
                for (CQelXmlNode c = e.FindChild(n.Shaper); factory && !c.IsNull();
                     c = c.NextWithSameName()) {
                    if (c.GetAttribute(n.Shaper_Type) != n.Shaper_Condition)
                        continue;
                    if (CQelTcpShaper::Condition* condition =
                            factory->Create(c, sources, replacements, count))
                        conditions.AddTail(condition);
                }
                node->SetConditions(conditions, true);
            }
        } else if (type == n.Shaper_Condition) {
            continue;
        } else {
            int32_t id = ZtReadInt(e.GetAttribute(n.Shaper_Id), kNoUserShaper);
            if (id == kNoUserShaper)
                continue;
            CQelString name = id < 0 ? CQelString() : GetUserName(id);
            node = trees.FindShaper(CQelString("\x02"), 0, id, parent, false);
            if (node) {
                node->SetLimits(weight, maximum);
            } else {
                node = new (std::nothrow) CQelTcpShaper(name, id, weight, maximum);
                if (node && !parent->AddChild(node)) {
                    delete node;
                    node = nullptr;
                }
            }
            if (id == kTemplateUserShaper) {
                templateNode = node;
                haveTemplate = true;
                templateWeight = weight;
                templateMax = maximum;
            }
        }
        if (node)
            LoadShaperChildren(node, e, direction, sources, replacements, count);
    }
    if (haveTemplate && templateNode)
        templateNode->SetLimits(templateWeight, templateMax);
}
