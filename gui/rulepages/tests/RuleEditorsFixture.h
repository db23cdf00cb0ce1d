#pragma once
// Runs a rule editor on a fixture rule the way the rules page does, with
// the modal step replaced: the editor is built, initialised, driven and
// confirmed or cancelled, and its end code answered.

#include <functional>
#include <memory>

#include "gui/rulepages/RuleEditorFrame.h"
#include "gui/rulepages/tests/RuleFixture.h"

using MakeEditor = std::function<std::unique_ptr<CRuleEditorFrame>(const CQelXmlNode& rule)>;
using DriveEditor = std::function<void(CRuleEditorFrame&)>;

#define ZT_RULE_EDITOR_MAKER(name, cls)                                                                      \
    inline std::unique_ptr<CRuleEditorFrame> name(const CQelXmlNode& rule) {                                 \
        return std::make_unique<cls>(nullptr, rule);                                                         \
    }

class RuleEditorsFixture : public ::testing::Test {
protected:
    void SetUp() override { m_Doc = LoadRuleFixture(); }
    void TearDown() override { g_RuleEditorRunner = nullptr; }

    // Drives the editor inside the replaced modal step, then presses OK or Cancel.
    int RunEditor(const MakeEditor& make, const CQelXmlNode& rule, const DriveEditor& drive, bool ok) {
        g_RuleEditorRunner = [&](CRuleEditorFrame& e) {
            if (drive)
                drive(e);
            if (ok)
                e.OnOK();
            else
                e.OnCancel();
            return e.EndCode() < 0 ? 1 : e.EndCode();
        };
        std::unique_ptr<CRuleEditorFrame> editor = make(rule);
        return editor->DoModal();
    }

    CQelXmlDocument m_Doc;
};
