#pragma once
// CStateXmlWriter: writes the state document's XML text straight into a
// string, element by element, in the layout of the library's document writer
// (one blank of indentation per level, "\n" line ends, " />" for an element
// with attributes and no children), so the document is formatted without a
// tree. Attribute values are escaped as that writer escapes them; bytes that
// no XML reader accepts (control bytes other than tab, CR and LF, the zero
// byte and broken UTF-8) become "?", so the text always parses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CQelString;

class CStateXmlWriter {
public:
    explicit CStateXmlWriter(std::string& out) : m_Out(out) {}
    // The "<?xml?>" and DOCTYPE lines of a document of that name.
    void Prolog(std::string_view name);
    // Starts a child of the open element (or the root); name must outlive it.
    void Open(const char* name);
    void Close();
    // The end of the document: closes what is open, then the last line end.
    void Finish();

    void Text(const char* name, std::string_view value);
    void Text(const char* name, const CQelString& value);
    void Int(const char* name, int32_t value);
    void UInt(const char* name, uint32_t value);
    void Int64(const char* name, int64_t value);
    void Bool(const char* name, bool value) { Raw(name, value ? "true" : "false"); }
    void Ip(const char* name, uint32_t hostOrder);
    void Mac(const char* name, const uint8_t mac[6]);
    void Double(const char* name, double value, int32_t decimals);
    // A value that needs no escaping (digits, fixed words).
    void Raw(const char* name, std::string_view value);

    // The attribute value form of any text (escaping and repair above).
    static void AppendEscaped(std::string& out, std::string_view value);

private:
    struct Level {
        const char* m_Name;
        bool m_HasAttributes;
        bool m_HasChildren;
    };
    void StartAttribute(const char* name);
    std::string& m_Out;
    std::vector<Level> m_Open;
};

// The dotted text of an address held in host order.
size_t ZtDottedIp(char* text, uint32_t hostOrder);
