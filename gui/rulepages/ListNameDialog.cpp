#include "gui/rulepages/ListNameDialog.h"

#include "gui/framework/EditLineDlg.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"

bool ZtAskListName(QWidget* owner, const char* module, bool newList, CQelString& name,
                   const std::function<bool(const CQelString&)>& isFree) {
    const char* caption = newList ? "Enter the name of the new List" : "Enter the new name of the List";
    const char* prompt =
        newList ? "\n\nEnter the name of the new List" : "\n\nEnter the new name of the List";
    const CQelString old = name;
    CEditLineDlg dialog(owner);
    dialog.m_CaptionText = CStringToQelString(ZtTr(caption, module));
    dialog.m_PromptText = CStringToQelString(ZtTr(prompt, module));
    dialog.m_ValueText = name;
    while (ZtRunDialog(dialog) == 0) {
        const CQelString typed = dialog.m_ValueText;
        if (!newList && typed == old)
            return false;
        if (isFree(typed)) {
            name = typed;
            return true;
        }
        ShowMessageBox(owner,
                       CMessageBoxText(CStringToQelString(ZtTr1(
                           "List name \"%1\" already exists.\nChoose another list name.", module, typed))),
                       CMessageBoxText(CStringToQelString(ZtTr("Error", module))), MB_OK | MB_ICONERROR);
    }
    return false;
}
