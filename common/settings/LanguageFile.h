// A language file: the translated string table of one language, kept in the
// program folder as "<locale>.dll" (for example "zh_CN.dll"). It is data only,
// never loaded as code.
//
// Format (UTF-8 text, LF or CRLF line ends):
//   line 1:   VISTREL-LANG 1            (a UTF-8 byte-order mark may precede it)
//   then:     <id><blanks><text>        one string per line, id in decimal
//             # ...                     comment; blank lines are ignored
// The text runs to the end of the line; blanks between the id and the text are
// skipped. Escapes in the text: \\ backslash, \n line feed, \r carriage
// return, \t tab, \s blank (for a text that starts or ends with a blank).
// A row that is damaged (bad id, unknown or unterminated escape, invalid
// UTF-8, longer than kMaxLineBytes) is skipped and recorded as a problem; the
// rest of the file still counts. The first row of an id wins. An empty text is
// the same as a missing one.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LanguageFile {
public:
    static constexpr std::string_view kMagic = "VISTREL-LANG 1";
    static constexpr std::size_t kMaxLineBytes = 4096;
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
    static constexpr unsigned kMaxId = 65535;

    struct Problem {
        std::size_t line;  // 1-based
        std::string what;
    };

    // Parses bytes; nullptr (with error set) when they are not a language file.
    static std::shared_ptr<const LanguageFile> Parse(std::string_view bytes, std::string* error = nullptr);

    // Reads and parses a regular file; nullptr (with error set) when it cannot
    // be read or is not a language file.
    static std::shared_ptr<const LanguageFile> Load(const std::string& path, std::string* error = nullptr);

    // The text of id; empty when the file lacks it.
    std::string_view Text(unsigned id) const;

    const std::map<unsigned, std::string>& Texts() const { return m_texts; }
    // Ids that appeared more than once (only the first row counts).
    const std::vector<unsigned>& Duplicates() const { return m_duplicates; }
    const std::vector<Problem>& Problems() const { return m_problems; }

private:
    std::map<unsigned, std::string> m_texts;
    std::vector<unsigned> m_duplicates;
    std::vector<Problem> m_problems;
};
