#pragma once
// CSettingsRow: one row of the general settings grid (CSettings2Page::CData):
// a heading (group row) or one attribute of the configuration's "Settings"
// element, with its kind, label, current value and default. The kind decides
// how the value is cleaned when the row is built, how it is shown, which
// editor opens on it, what its drop-down offers and how an edit is taken.
// Numbers are non-negative decimals that fit in 32 bits: anything else reads
// as the default and is refused when typed (the old value stays).

#include <cstdint>

#include "foundation/core/QelString.h"
#include "gui/framework/OptionsListData.h"

class CSettingsRow : public COptionsListDataItem {
public:
    enum : int32_t {
        eEmpty = -2,
        eGroup = -1,
        eNumber = 0,
        eSwitch = 1,
        eText = 3,
        eRelayAlgorithm = 10,
        ePhonebook = 12,
        ePppoeAdapter = 14,
        ePassword = 42,
        eYesNo = 123,
        eLogFile = ('w' << 24) | ('l' << 16) | ('o' << 8) | 'g',
    };

    CSettingsRow() = default;
    // Cleans the value by the kind (see the file's head).
    CSettingsRow(int32_t kind, const CQelString& attribute, const CQelString& label, const CQelString& value,
                 const CQelString& def);

    CQelString GetText(int row, int column) override;
    void GetSpan(int row, int column, int* columns, int* rows) override;
    int GetEditKind(int row, int column) override;
    void FillCombo(int row, int column, QComboBox* combo) override;
    void SetEditorText(int row, int column, QWidget* editor) override;
    void CommitText(int row, int column, QLineEdit* edit) override;
    void CommitCombo(int row, int column, QComboBox* combo) override;

    // The text a value of the kind shows in columns 1 and 2.
    static CQelString Shown(int32_t kind, const CQelString& value);
    // A non-negative decimal of at most 32 bits, blanks around it allowed;
    // false for anything else ("-1", "12abc", "", "99999999999").
    static bool ReadNumber(const CQelString& text, uint32_t* number);

    int32_t m_nKind = eEmpty;
    CQelString m_Attribute;
    CQelString m_Label;
    CQelString m_Value;
    CQelString m_Default;
};

// The text the relay-algorithm list shows for the host's own TCP stack,
// stored untranslated in the document.
inline constexpr const char* kHostTcpStack = "<Host TCP stack>";
inline constexpr const char* kAnyAdapter = "<Any adapter>";
