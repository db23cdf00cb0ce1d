#pragma once
// CCronTabInfoDlg: the modal dialog in which one scheduled task is written:
// the five time fields (stored exactly as typed; the scheduler reads them),
// the task, "run at start-up if a run was missed" and "disabled". It works
// on one CronTab "Item" element: OK writes the fields into it (the two
// switches are removed when unticked, never written "false"), Cancel leaves
// it untouched. Ends with 0 (OK) or 1 (Cancel).

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/core/QelXmlNode.h"

class CCronTabInfoDlg : public QDialog {
public:
    enum : int32_t {
        eTemplateId = 167,
        eIdMinute = 1054,
        eIdHour = 1055,
        eIdDay = 1056,
        eIdMonth = 1057,
        eIdDayOfWeek = 1058,
        eIdTask = 1059,
        eIdAtStartup = 1023,
        eIdDisable = 1024,
    };
    // The three tasks in the order of the drop-down.
    static const char* const kTasks[3];

    // editing: 1 for an item that exists, 0 for one being added.
    CCronTabInfoDlg(const CQelXmlNode& item, int editing, QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnCancel();
    void reject() override { OnCancel(); }
    void SaveItem();

    // The five time fields in their order (minute, hour, day, month, day of week).
    QLineEdit* Field(int i) const { return m_pFields[i]; }
    QComboBox* Task() const { return m_pTask; }
    QCheckBox* AtStartup() const { return m_pAtStartup; }
    QCheckBox* Disable() const { return m_pDisable; }

private:
    CQelXmlNode m_Item;
    int m_nEditing;
    QLineEdit* m_pFields[5] = {};
    QLabel* m_pLabels[6] = {};
    QComboBox* m_pTask = nullptr;
    QCheckBox* m_pAtStartup = nullptr;
    QCheckBox* m_pDisable = nullptr;
    QLabel* m_pNote = nullptr;
    QLabel* m_pExample = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    bool m_bBuilt = false;
};
