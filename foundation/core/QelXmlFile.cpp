// Reading a document from a file and saving one over a file.

#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelXmlDocument.h"

bool CQelXmlDocument::LoadFile(const CQelString& path, CQelString* message, int32_t* line, int32_t* column,
                               uint32_t options) {
    if (line != nullptr)
        *line = 0;
    if (column != nullptr)
        *column = 0;
    CQelFile file(path, "R|SrSw");
    std::string bytes;
    const int64_t length = file.IsOpen() ? file.Length() : -1;
    if (length >= 0 && length <= CQelString::kMaxLength) {
        bytes.resize(size_t(length));
        int32_t got = 0;
        for (int32_t n = 1; got < int32_t(length) && n > 0; got += n)
            n = file.Read(bytes.data() + got, int32_t(length) - got);
        bytes.resize(size_t(got));
    }
    if (!file.IsOpen() || length < 0 || length > CQelString::kMaxLength || file.GetCode() != 0) {
        if (message != nullptr) {
            const char* text = file.GetMsg();
            *message = CQelString(text != nullptr ? text : "the file cannot be read");
        }
        return false;
    }
    return Parse(CQelString(bytes.data(), int32_t(bytes.size())), message, line, column, options);
}

bool CQelXmlDocument::SaveFile(const CQelString& path, bool secret) const {
    const CQelString text = Write();
    return text.Length() > 0 && CQelFile::SaveWhole(path, text.CStr(), text.Length(), secret);
}
