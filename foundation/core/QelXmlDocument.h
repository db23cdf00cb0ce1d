#pragma once
// An XML document: its type name (the DOCTYPE line) and an invisible root
// (kind 0) whose children are the top-level nodes. Parse reads the system's
// XML dialect into it; Write gives it back as UTF-8 text.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"

class CQelXmlDocument {
public:
    enum : uint32_t {
        // Text mode: an element without attributes that holds only text becomes a
        // named value of its parent.
        eParseTextValues = 0x1,
        // With text mode, an empty element tag without attributes becomes a named
        // value with an empty text.
        eParseEmptyValues = 0x3,
    };
    enum : int32_t {
        // Writer flags: CR and LF in values written as they are; no DOCTYPE line.
        eWriteRawLineBreaks = 0x100,
        eWriteNoDoctype = 0x200,
    };
    // Deepest nesting of elements that Parse accepts. Freeing, cloning and
    // writing a tree recurse per level, so a text from a peer must not be able to
    // nest without bound; the system's own documents stay far below this.
    enum : int32_t { eMaxParseDepth = 256 };

    explicit CQelXmlDocument(const CQelString& name = CQelString());
    // deep: the other's name and a copy of its whole tree; otherwise both are shared.
    CQelXmlDocument(const CQelXmlDocument& other, bool deep);
    CQelXmlDocument(const CQelXmlDocument& other) = default;
    CQelXmlDocument& operator=(const CQelXmlDocument& other) = default;
    ~CQelXmlDocument() = default;

    CQelString GetName() const { return m_name; }
    void SetName(const CQelString& name) { m_name = name; }
    CQelXmlNode GetRoot() const { return m_root; }

    bool AppendChild(const CQelXmlNode& node) { return m_root.AppendChild(node); }
    CQelXmlNode GetFirstChild() const { return m_root.GetFirstChild(); }
    // The first top-level element; null when there is none.
    CQelXmlElement GetRootElement() const;
    CQelXmlElement CreateElement(const CQelString& name);
    CQelXmlProcessingInstruction CreateProcessingInstruction(const CQelString& name);

    // Reads the text; on success the root and the name are replaced. On failure
    // the document is unchanged and the message, line and column (both from 1)
    // of the first error are given.
    bool Parse(const CQelString& text, CQelString* message = nullptr, int32_t* line = nullptr,
               int32_t* column = nullptr, uint32_t options = 0);
    // Reads the whole file and parses it as Parse does. A file that cannot be
    // read fails with the file's error as the message, at line and column 0.
    bool LoadFile(const CQelString& path, CQelString* message = nullptr, int32_t* line = nullptr,
                  int32_t* column = nullptr, uint32_t options = 0);
    // Writes the document in the system's layout over the file: a temporary file
    // beside it, synced and renamed over the old one, so a crash leaves the old
    // or the new text. Secret files (the configuration) get mode 0600.
    bool SaveFile(const CQelString& path, bool secret = false) const;
    // Converts a document that declares an 8-bit encoding to UTF-8 (code page -1:
    // taken from the declaration).
    void ApplyEncoding(int32_t codePage);

    // The whole document as text; empty when writing failed. A negative buffer
    // size means the default room.
    CQelString Write(int32_t bufferSize = -1, const CQelString& indent = CQelString(""),
                     const CQelString& step = CQelString(" "), const CQelString& lineEnd = CQelString("\n"),
                     int32_t flags = 0) const;

private:
    CQelString m_name;
    CQelXmlNode m_root;
};
