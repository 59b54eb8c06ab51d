/*
 * Scans C++ source as plain text, without a compiler, for two separate checks. The first swaps
 * each string literal for a numbered marker, walks the words of the remaining code and reports the
 * literals that reach a known text call, a return or a status variable. The second keeps the text
 * at its original length, notes where each literal lies and looks backwards from those with
 * non-ASCII bytes to see whether something reads them as UTF-8. Each check has its own lexer, as
 * the first needs decoded texts and the second exact offsets.
 */
#include "SourceScan.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace vlp::ui::test
{
namespace
{
    // A text with its escapes already decoded to bytes, and the line where its first piece begins.
    // The number in a marker is its index in the list of literals.
    struct Literal
    {
        std::string bytes;
        int line;
    };

    // Returns -1 for anything but a hex digit, which is what ends the digit loop of an escape.
    int hexValue (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    /** The code with comments removed and every string literal replaced by "@index@". */
    std::string maskLiterals (const std::string& source, std::vector<Literal>& literals)
    {
        std::string code;
        int line = 1;
        size_t i = 0;
        // End of the latest marker in the output; only blanks after it mean that the next literal
        // continues the same text.
        size_t lastMarkerEnd = 0;

        while (i < source.size())
        {
            const char c = source[i];
            const char next = i + 1 < source.size() ? source[i + 1] : 0;

            if (c == '\n')
                ++line;

            if (c == '/' && next == '/')
            {
                // Stops in front of the line break, so that the main loop counts and copies it.
                while (i < source.size() && source[i] != '\n')
                    ++i;
                continue;
            }

            if (c == '/' && next == '*')
            {
                i += 2;
                // Nothing of the comment is copied, but its line breaks are counted, or all later
                // literals would carry too small a line number.
                while (i + 1 < source.size() && ! (source[i] == '*' && source[i + 1] == '/'))
                    line += source[i++] == '\n' ? 1 : 0;
                i += 2;
                continue;
            }

            if (c == '\'')
            {
                // A character literal, possibly '"' or '\''.
                code += c;
                // The contents are copied unread, so a quote in '"' does not open a string.
                ++i;
                while (i < source.size() && source[i] != '\'')
                {
                    // Takes the backslash along with the character after it, so the quote in '\''
                    // does not end the literal.
                    if (source[i] == '\\')
                        code += source[i++];
                    code += source[i++];
                }
                code += '\'';
                ++i;
                continue;
            }

            if (c == '"')
            {
                // The line is noted before the text is read, so it is that of the opening quote.
                Literal literal { {}, line };
                ++i;
                while (i < source.size() && source[i] != '"')
                {
                    if (source[i] == '\\' && i + 1 < source.size())
                    {
                        const char e = source[i + 1];
                        i += 2;
                        switch (e)
                        {
                            case 'n': literal.bytes += '\n'; break;
                            case 't': literal.bytes += '\t'; break;
                            case 'x':
                            {
                                int value = 0;
                                // A hex escape runs as far as there are hex digits, as in C++. In
                                // "\xc3\xa4" the second backslash ends the first escape, and the
                                // result is the two bytes of one UTF-8 letter.
                                while (i < source.size() && hexValue (source[i]) >= 0)
                                    value = value * 16 + hexValue (source[i++]);
                                literal.bytes += (char) (value & 0xff);
                                break;
                            }
                            // Covers \" and \\, which stand for the character itself.
                            default: literal.bytes += e; break;
                        }
                        continue;
                    }
                    literal.bytes += source[i++];
                }
                ++i;

                // Adjacent literals are one text: "abc" "def".
                if (! literals.empty() && code.find_first_not_of (" \t\r\n", lastMarkerEnd) == std::string::npos)
                {
                    // No second marker is written: "abc" "def" stays @0@ with the text abcdef and
                    // the line of "abc". A comment between the pieces does not part them, since it
                    // left nothing in the output.
                    literals.back().bytes += literal.bytes;
                    continue;
                }

                // The index is taken before the literal is appended, so it is the place where the
                // literal will be stored.
                code += '@';
                code += std::to_string (literals.size());
                code += '@';
                lastMarkerEnd = code.size();
                literals.push_back (std::move (literal));
                continue;
            }

            code += c;
            ++i;
        }

        return code;
    }

    /** The top-level arguments of the call whose opening bracket is at the given position. */
    std::vector<std::string> argumentsAt (const std::string& code, size_t open)
    {
        // All bracket kinds share one depth, and only commas at depth 1 part arguments. For
        // setText (@0@, f (1, 2)) the result is "@0@" and " f (1, 2)". An empty pair of brackets
        // gives one empty argument.
        std::vector<std::string> arguments;
        std::string current;
        int depth = 0;

        for (size_t i = open; i < code.size(); ++i)
        {
            const char c = code[i];

            if (c == '(' || c == '{' || c == '[')
            {
                // The outermost bracket is dropped; inner ones fall through and are copied with
                // their argument.
                if (depth++ == 0)
                    continue;
            }
            else if (c == ')' || c == '}' || c == ']')
            {
                if (--depth == 0)
                {
                    arguments.push_back (current);
                    return arguments;
                }
            }
            else if (c == ',' && depth == 1)
            {
                arguments.push_back (current);
                current.clear();
                continue;
            }
            else if (c == ';' && depth <= 1)
            {
                // A semicolon directly inside the brackets shows that this is no argument list but
                // a body, as in struct Section { int a; }. Inside a lambda passed as an argument
                // the depth is at least 2, so its statements do not end the search.
                break;
            }

            current += c;
        }

        // Reached for a body or for brackets that never close; callers then find no arguments to
        // check.
        return {};
    }

    /** The literals of one argument, or none when the argument builds a text with "+". */
    std::vector<int> literalsOf (const std::string& argument)
    {
        // Markers count at any bracket depth and in either branch of a choice: "on ? @0@ : @1@"
        // gives 0 and 1.
        std::vector<int> indices;
        bool inMarker = false;
        std::string number;

        for (const char c : argument)
        {
            if (c == '@')
            {
                // Every second @ closes a marker, and the digits gathered since the first are the
                // index.
                if (inMarker)
                    indices.push_back (std::stoi (number));
                inMarker = ! inMarker;
                number.clear();
            }
            else if (inMarker)
            {
                number += c;
            }
            else if (c == '+')
            {
                // Drops the markers already gathered too, so no piece of a joined text is
                // reported.
                return {};
            }
        }

        return indices;
    }

    // Tells a sentence from a key in a returned literal: "Kein Signal" has a letter and a blank,
    // while "gain" has only letters and does not count. A single word with an umlaut does.
    bool looksLikeInterfaceText (const juce::String& text)
    {
        bool hasLetter = false, hasBlankOrNonAscii = false;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            hasLetter = hasLetter || juce::CharacterFunctions::isLetter (*p);
            hasBlankOrNonAscii = hasBlankOrNonAscii || *p == ' ' || *p > 127;
        }

        return hasLetter && hasBlankOrNonAscii;
    }

    /** Calls whose text arguments reach the screen, with the arguments to check (-1: every argument). */
    const std::map<std::string, std::vector<int>>& sinks()
    {
        // Built on the first call and then shared. Names are compared without namespace or class,
        // so a call to any function of that name is checked.
        static const std::map<std::string, std::vector<int>> table {
            { "tr", { -1 } },
            { "makeInfoLabel", { -1 } },
            { "setButtonText", { -1 } },
            { "setText", { 0 } },
            { "setTooltip", { -1 } },
            { "setTextWhenNothingSelected", { -1 } },
            { "setTextWhenNoChoicesAvailable", { -1 } },
            { "addItem", { -1 } },
            { "addSectionHeading", { -1 } },
            { "addTab", { 0 } },
            { "showMessage", { -1 } },
            { "setValue", { 0 } },
            { "Section", { 0, 1 } },
            { "Knob", { 0 } },
            { "LabeledControl", { 0 } },
            { "LevelMeter", { 0 } },
            { "StatusTile", { 0 } },
            { "TextButton", { 0 } },
            { "ToggleButton", { 0 } },
            { "setState", { 1 } },   // the update manager's state with its status text
            { "setMessage", { 1 } }, // a status line of the account page
            { "styleLabel", { 1 } }, // a label of the account page with its first text
        };
        return table;
    }

    /** The literal of an expression that is one literal, bare or wrapped in one call (utf8 ("..."),
        juce::String::fromUTF8 ("...")), up to its ";"; -1 for anything else. */
    int wholeLiteralOf (const std::string& code, size_t from)
    {
        // The position given is the one after the "=", so the expression is all that is assigned.
        const auto end = code.find (';', from);
        if (end == std::string::npos)
            return -1;

        // Blanks are removed first, so the comparisons below can go by first and last character.
        std::string expression;
        for (auto i = from; i < end; ++i)
            if (! std::isspace ((unsigned char) code[i]))
                expression += code[i];

        auto open = expression.find ('(');
        if (open != std::string::npos)
        {
            const auto callee = expression.substr (0, open);
            // Only a plain name may stand before the bracket, and the bracket must close at the
            // very end. "utf8(@4@)" passes, "f(@4@)+x" does not.
            if (callee.empty() || expression.back() != ')'
                || callee.find_first_not_of ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:") != std::string::npos)
                return -1;
            expression = expression.substr (open + 1, expression.size() - open - 2);
        }

        // Exactly one marker may be left: in "@1@,@2@" the next @ after the first is not the last
        // character, so the result is -1.
        if (expression.size() < 3 || expression.front() != '@' || expression.back() != '@'
            || expression.find ('@', 1) != expression.size() - 1)
            return -1;
        return std::stoi (expression.substr (1, expression.size() - 2));
    }

    /** Variables whose assigned text reaches the window: the account services' status and error texts. */
    const std::set<std::string>& assignedTexts()
    {
        static const std::set<std::string> names { "statusText", "error" };
        return names;
    }
} // namespace

std::vector<InterfaceText> findInterfaceTexts (const juce::String& source)
{
    std::vector<Literal> literals;
    // Must run before the search: every marker index used below points into the list it fills.
    const auto code = maskLiterals (source.toStdString(), literals);
    std::vector<InterfaceText> found;

    // One flag for each literal, set when it is first met. The walk meets an outer call before the
    // calls inside it, so setText (tr ("...")) is reported once, under setText.
    std::vector<bool> reported;
    auto add = [&] (int index, const std::string& where)
    {
        reported.resize (literals.size());
        if (reported[(size_t) index])
            return; // tr inside another text call: one text
        reported[(size_t) index] = true;

        const auto& bytes = literals[(size_t) index].bytes;
        if (std::none_of (bytes.begin(), bytes.end(), [] (char c) { return std::isalpha ((unsigned char) c) || (c & 0x80); }))
            return; // no words: numbers, units of signs, empty texts

        // The decoded bytes are UTF-8 and have to be read as such, or umlauts would come out as
        // two characters each.
        found.push_back ({ juce::String::fromUTF8 (literals[(size_t) index].bytes.c_str()), literals[(size_t) index].line,
                           juce::String (where) });
    };

    auto isWordChar = [] (char c) { return std::isalnum ((unsigned char) c) || c == '_'; };
    auto skipBlanks = [&] (size_t i)
    {
        while (i < code.size() && std::isspace ((unsigned char) code[i]))
            ++i;
        return i;
    };
    auto readWord = [&] (size_t i)
    {
        auto end = i;
        while (end < code.size() && isWordChar (code[end]))
            ++end;
        return code.substr (i, end - i);
    };

    for (size_t i = 0; i < code.size(); ++i)
    {
        // Goes on only at the first character of a word. A letter directly after a marker is a
        // literal's suffix, not a name.
        if (! (std::isalpha ((unsigned char) code[i]) || code[i] == '_') || (i > 0 && (isWordChar (code[i - 1]) || code[i - 1] == '@')))
            continue;

        // Not constant: for a template call the name is replaced by the created type further down.
        auto name = readWord (i);
        auto next = skipBlanks (i + name.size());

        if (name == "return")
        {
            // An error text returned as it is: return "..."; or return utf8 ("...");
            auto at = next;
            // Steps over a possible wrapper such as juce::String::fromUTF8. If no bracket follows
            // it, the search goes back to where the returned expression starts.
            while (at < code.size() && (isWordChar (code[at]) || code[at] == ':'))
                ++at;
            at = skipBlanks (at);
            if (at > next && at < code.size() && code[at] == '(')
                at = skipBlanks (at + 1);
            else
                at = next;

            if (at < code.size() && code[at] == '@')
            {
                // A marker always closes, so the digits between the two signs can be read without
                // further checks.
                const auto close = code.find ('@', at + 1);
                const auto index = std::stoi (code.substr (at + 1, close - at - 1));
                auto after = skipBlanks (close + 1);
                if (after < code.size() && code[after] == ')')
                    after = skipBlanks (after + 1);
                // The literal must be the whole returned value, which the semicolon shows. Here it
                // must also look like a sentence, since functions return keys and names as well.
                if (after < code.size() && code[after] == ';'
                    && looksLikeInterfaceText (juce::String::fromUTF8 (literals[(size_t) index].bytes.c_str())))
                    add (index, "return");
            }

            // Only the word itself is skipped, not the expression, so a text call inside it is
            // still examined.
            i += name.size() - 1;
            continue;
        }

        // statusText = "..."; error = utf8 ("..."): a status or error text the window shows as it is set.
        if (assignedTexts().count (name) > 0 && next + 1 < code.size() && code[next] == '=' && code[next + 1] != '=')
        {
            // A text joined from pieces or chosen by a condition gives -1 and is not reported
            // here.
            if (const auto index = wholeLiteralOf (code, next + 1); index >= 0)
                add (index, name);
            i += name.size() - 1;
            continue;
        }

        // make_unique<Knob> (...): the created type decides.
        if (next < code.size() && code[next] == '<')
        {
            const auto close = code.find ('>', next);
            if (close == std::string::npos)
                continue;
            // Only the part after the last colon counts: make_unique<juce::TextButton> is looked
            // up as TextButton.
            auto type = code.substr (next + 1, close - next - 1);
            const auto colon = type.rfind (':');
            if (colon != std::string::npos)
                type = type.substr (colon + 1);
            name = type;
            next = skipBlanks (close + 1);
        }
        // Knob threshold { ... }: a member or variable of a widget type.
        else if (std::isupper ((unsigned char) name[0]) && next < code.size()
                 && (std::islower ((unsigned char) code[next]) || code[next] == '_'))
        {
            // Jumps over the variable's name, so that the bracket after it is taken as the
            // argument list of the type's constructor.
            next = skipBlanks (next + readWord (next).size());
        }

        // Without a bracket the word is a mere mention, not a call or a construction.
        if (next >= code.size() || (code[next] != '(' && code[next] != '{'))
            continue;

        const auto sink = sinks().find (name);
        if (sink == sinks().end())
            continue;

        const auto arguments = argumentsAt (code, next);
        const auto& positions = sink->second;

        for (size_t a = 0; a < arguments.size(); ++a)
        {
            // Argument numbers start at 0. For setText only the first is checked, and a literal in
            // a later one is ignored.
            const bool checked = positions.front() == -1
                              || std::find (positions.begin(), positions.end(), (int) a) != positions.end();
            if (checked)
                for (const auto index : literalsOf (arguments[a]))
                    add (index, name);
        }
    }

    return found;
}

} // namespace vlp::ui::test

namespace vlp::ui::test
{
namespace
{
    // Where a literal lies in the source, quotes included, and what kind of bytes it holds. The
    // text itself is not kept.
    struct LiteralSpan
    {
        size_t start = 0, end = 0; // the opening and one past the closing quote
        bool nonAscii = false;
        bool escapesOnly = true;   // every byte beyond ASCII is written as an escape, and no letter is
    };

    /** The source with comments blanked out (offsets and lines kept) and the spans of its string literals. */
    std::string blankComments (const std::string& source, std::vector<LiteralSpan>& spans)
    {
        // Blanks are written over comments instead of cutting them out, so each offset in the
        // result is the same place in the source.
        std::string code = source;
        size_t i = 0;

        while (i < code.size())
        {
            const char c = code[i];
            const char next = i + 1 < code.size() ? code[i + 1] : 0;

            if (c == '/' && next == '/')
            {
                while (i < code.size() && code[i] != '\n')
                    code[i++] = ' ';
                continue;
            }
            if (c == '/' && next == '*')
            {
                // Line breaks inside the comment survive, because line numbers are later found by
                // counting them.
                while (i + 1 < code.size() && ! (code[i] == '*' && code[i + 1] == '/'))
                {
                    if (code[i] != '\n')
                        code[i] = ' ';
                    ++i;
                }
                // Blanks the closing sign as well; the bound on i covers a comment that the source
                // leaves open.
                for (int k = 0; k < 2 && i < code.size(); ++k)
                    code[i++] = ' ';
                continue;
            }
            if (c == '\'' && ! (i > 0 && std::isalnum ((unsigned char) code[i - 1]))) // not a digit separator
            {
                ++i;
                // An escape counts as two characters, so '\'' does not end at its middle quote.
                while (i < code.size() && code[i] != '\'')
                    i += code[i] == '\\' ? 2 : 1;
                ++i;
                continue;
            }
            if (c == '"')
            {
                LiteralSpan span;
                span.start = i;
                const bool raw = i > 0 && code[i - 1] == 'R';
                if (raw)
                {
                    const auto open = code.find ('(', i);
                    // A raw literal ends only at its own delimiter: R"x(a"b)x" closes at )x" and
                    // not at the quote after a.
                    const auto closing = ")" + code.substr (i + 1, open - i - 1) + "\"";
                    const auto close = code.find (closing, open);
                    span.end = close == std::string::npos ? code.size() : close + closing.size();
                    for (auto k = open; k < span.end; ++k)
                        if (code[k] & 0x80)
                            span.nonAscii = true, span.escapesOnly = false;
                }
                else
                {
                    // Ordinary literals are walked character by character, because escapes and
                    // written bytes have to be told apart.
                    ++i;
                    bool letters = false;
                    while (i < code.size() && code[i] != '"')
                    {
                        if (code[i] == '\\' && i + 1 < code.size())
                        {
                            const bool hex = code[i + 1] == 'x';
                            // A first hex digit of 8 or more means a byte beyond ASCII: \xc3
                            // counts, \x41 does not.
                            if (hex && i + 2 < code.size() && std::string ("89abcdefABCDEF").find (code[i + 2]) != std::string::npos)
                                span.nonAscii = true;
                            // Skips the backslash and the character after it, so an escaped quote
                            // does not end the literal.
                            i += 2;
                            while (hex && i < code.size() && std::isxdigit ((unsigned char) code[i]))
                                ++i; // the digits of the escape are no letters of the text
                            continue;
                        }
                        if (code[i] & 0x80)
                            span.nonAscii = true, span.escapesOnly = false;
                        letters = letters || std::isalpha ((unsigned char) code[i]);
                        ++i;
                    }
                    // One past the closing quote, so spans follow each other without overlap and
                    // the scan goes on right there.
                    span.end = i + 1;
                    // A single letter is enough to make it a text: "\xc3\xa4" keeps the flag,
                    // "Gr\xc3\xbc" loses it.
                    span.escapesOnly = span.escapesOnly && ! letters;
                }
                spans.push_back (span);
                i = span.end;
                continue;
            }
            ++i;
        }

        return code;
    }

    bool isWord (char c)
    {
        return std::isalnum ((unsigned char) c) || c == '_';
    }

    /** The last non-blank position before `at` that is not inside a literal; npos at the start. */
    size_t previousToken (const std::string& code, const std::vector<LiteralSpan>& spans, size_t at)
    {
        // Steps back before it looks, so the position passed in is never returned and a result can
        // be passed in again to go on.
        while (at > 0)
        {
            --at;
            if (std::isspace ((unsigned char) code[at]))
                continue;
            const auto inside = std::find_if (spans.begin(), spans.end(),
                                              [at] (const LiteralSpan& s) { return at >= s.start && at < s.end; });
            if (inside != spans.end())
            {
                // Jumps to the opening quote, and the next step leaves the literal. Brackets or
                // commas within a text are thus never taken for code.
                at = inside->start;
                continue;
            }
            return at;
        }
        return std::string::npos;
    }

    /** The word that ends at `at` (inclusive). */
    std::string wordEndingAt (const std::string& code, size_t at)
    {
        // Gives an empty word when the character at the position is not part of one.
        auto begin = at + 1;
        while (begin > 0 && isWord (code[begin - 1]))
            --begin;
        return code.substr (begin, at + 1 - begin);
    }

    /** The innermost bracket that is open at `at`, skipping literals; npos when none. */
    size_t enclosingBracket (const std::string& code, const std::vector<LiteralSpan>& spans, size_t at)
    {
        // Counts the closed pairs met on the way back. In "f (g (1), " the bracket of g is matched
        // by its own closing one, and the result is that of f.
        int depth = 0;
        for (auto k = previousToken (code, spans, at); k != std::string::npos; k = previousToken (code, spans, k))
        {
            const char c = code[k];
            if (c == ')' || c == '}' || c == ']')
                ++depth;
            else if (c == '(' || c == '{' || c == '[')
            {
                if (depth == 0)
                    return k;
                --depth;
            }
        }
        return std::string::npos;
    }

    /** The text from the start of the statement or declaration that holds `at` up to `at`. */
    std::string statementBefore (const std::string& code, size_t at)
    {
        auto begin = at;
        // A semicolon or a curly bracket of either kind ends the previous statement. The position
        // itself is left out, so for an assignment the result is what stands before the "=".
        while (begin > 0 && code[begin - 1] != ';' && code[begin - 1] != '{' && code[begin - 1] != '}')
            --begin;
        return code.substr (begin, at - begin);
    }

    /** The return type and name of the function whose body holds `at`, as written before its parameters. */
    std::string enclosingFunctionHead (const std::string& code, const std::vector<LiteralSpan>& spans, size_t at)
    {
        // Works outwards from one open bracket to the next, until a curly one follows a parameter
        // list.
        for (auto open = enclosingBracket (code, spans, at); open != std::string::npos;
             open = enclosingBracket (code, spans, open))
        {
            if (code[open] != '{')
                continue;
            auto k = previousToken (code, spans, open);
            // The position passed on is the first character of the word, so the whole word is left
            // behind in one step.
            while (k != std::string::npos && isWord (code[k])) // const, noexcept, override
                k = previousToken (code, spans, k - wordEndingAt (code, k).size() + 1);
            // Passes over braces that follow no parameter list, such as those of an else block or
            // a namespace.
            if (k == std::string::npos || code[k] != ')')
                continue;
            // The matching opening bracket of the parameter list.
            int depth = 0;
            // Starts on the closing bracket itself, which sets the depth to 1; it is back at 0 on
            // the bracket that opens the list. Inner pairs cancel out.
            for (auto p = k; p != std::string::npos; p = previousToken (code, spans, p))
            {
                depth += code[p] == ')' ? 1 : code[p] == '(' ? -1 : 0;
                if (depth == 0)
                    return statementBefore (code, p);
            }
        }
        return {};
    }

    // Turns each run of blanks and line breaks into one blank and drops those at the front, so
    // that a head can be compared by how it begins. One blank may stay at the end.
    std::string collapseBlanks (std::string text)
    {
        std::string out;
        for (const char c : text)
            if (! std::isspace ((unsigned char) c) || (! out.empty() && out.back() != ' '))
                out += std::isspace ((unsigned char) c) ? ' ' : c;
        while (! out.empty() && out.front() == ' ')
            out.erase (0, 1);
        return out;
    }

    // A plain search for the type names anywhere in the text, good for a single declaration and
    // for a whole parameter list.
    bool declaresByteText (const std::string& declaration)
    {
        return declaration.find ("char") != std::string::npos || declaration.find ("std::string") != std::string::npos;
    }
} // namespace

std::vector<std::string> findUtf8Readers (const juce::String& source)
{
    std::vector<std::string> names;
    // The body may hold no braces of its own, which limits the match to short wrappers such as
    // utf8 (const char* text) { return juce::String::fromUTF8 (text); }. Compiled once, since
    // building a regex is slow.
    static const std::regex function (R"((\w+)\s*\(\s*const\s+char\s*\*\s*\w*\s*\)\s*(?:noexcept\s*)?\{[^{}]*(?:fromUTF8|CharPointer_UTF8)[^{}]*\})");
    // The same wrapper written as a lambda; the name is then the variable it is assigned to.
    static const std::regex lambda (R"((\w+)\s*=\s*\[[^\]]*\]\s*\(\s*const\s+char\s*\*\s*\w*\s*\)\s*\{[^{}]*(?:fromUTF8|CharPointer_UTF8)[^{}]*\})");
    const auto text = source.toStdString();
    // All functions come before all lambdas in the result, whatever their order in the source, and
    // a name found twice is listed twice.
    for (const auto* pattern : { &function, &lambda })
        for (auto it = std::sregex_iterator (text.begin(), text.end(), *pattern); it != std::sregex_iterator(); ++it)
            names.push_back ((*it)[1].str());
    return names;
}

std::vector<std::string> findByteTextFunctions (const juce::String& source)
{
    std::vector<std::string> names;
    // A type character and a blank must stand before the name, and a semicolon or an opening brace
    // after the list, so prototypes and definitions both match.
    static const std::regex declaration (R"([\w:&*>]\s+(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?[;{])");
    const auto text = source.toStdString();
    for (auto it = std::sregex_iterator (text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
    {
        const auto parameters = (*it)[2].str();
        // One String parameter rules the function out, because a literal passed there would be
        // converted without being read as UTF-8. The name std::string does not contain the
        // capitalised word.
        if (declaresByteText (parameters) && parameters.find ("String") == std::string::npos)
            names.push_back ((*it)[1].str());
    }
    return names;
}

std::vector<UnreadLiteral> findUnreadUtf8Literals (const juce::String& source, const std::set<std::string>& readers,
                                                   const std::set<std::string>& byteTextFunctions)
{
    static const std::set<std::string> utf8Readers { "fromUTF8", "CharPointer_UTF8" };
    static const std::set<std::string> outputCalls { "fputs", "puts", "printf", "fprintf", "perror", "write" };

    std::vector<LiteralSpan> spans;
    const auto code = blankComments (source.toStdString(), spans);
    std::vector<UnreadLiteral> unread;

    for (const auto& span : spans)
    {
        // Pure ASCII reads the same either way, and bytes written only as escapes without letters
        // are not taken for text.
        if (! span.nonAscii || span.escapesOnly)
            continue;

        // Skips literals, so the second piece of "..." "..." is judged by what stands before the
        // first.
        const auto before = previousToken (code, spans, span.start);
        // Starts as unread: a context that none of the branches below knows, such as an operator,
        // is reported.
        bool read = false;

        if (before != std::string::npos)
        {
            const char c = code[before];
            const auto word = isWord (c) ? wordEndingAt (code, before) : std::string();

            if (word == "return")
            {
                const auto head = collapseBlanks (enclosingFunctionHead (code, spans, span.start));
                // A function that returns bytes leaves the reading to its caller, so its literal
                // passes; the type must stand at the very start of the head.
                read = head.rfind ("std::string", 0) == 0 || head.rfind ("const char", 0) == 0
                       || head.rfind ("static std::string", 0) == 0 || head.rfind ("static const char", 0) == 0;
            }
            else if (c == '=')
            {
                // A char or std::string variable only holds the bytes, so the assignment is
                // accepted.
                read = declaresByteText (statementBefore (code, before));
            }
            else if (c == '(' || c == ',' || c == '{' || c == '?' || c == ':')
            {
                // What stands directly before the literal is not enough: for a later argument or a
                // branch of a choice it is the surrounding bracket that leads to the call.
                const auto open = enclosingBracket (code, spans, span.start);
                if (open != std::string::npos && code[open] == '(')
                {
                    const auto name = previousToken (code, spans, open);
                    const auto callee = name != std::string::npos && isWord (code[name]) ? wordEndingAt (code, name) : std::string();
                    // Only the last word before the bracket is compared, so juce::String::fromUTF8
                    // is found as fromUTF8.
                    read = utf8Readers.count (callee) > 0 || readers.count (callee) > 0
                           || byteTextFunctions.count (callee) > 0 || outputCalls.count (callee) > 0;
                }
                else if (open != std::string::npos && code[open] == '{')
                {
                    // A row of a data table: "= {", "{ {", ", {", "[] {"; a widget's own braces follow its name.
                    const auto opener = previousToken (code, spans, open);
                    // In Knob k { "..." } the token before the brace belongs to the name k, so the
                    // literal counts as unread.
                    read = opener != std::string::npos
                           && (code[opener] == '=' || code[opener] == '{' || code[opener] == ',' || code[opener] == ']');
                }
            }
        }

        if (! read)
        {
            // The report shows up to 50 characters in front of the literal. The comparison keeps
            // the unsigned subtraction from wrapping near the start of the source.
            const auto from = span.start > 50 ? span.start - 50 : 0;
            // Lines are counted from 1, and the count is right because blanking the comments kept
            // their line breaks.
            unread.push_back ({ (int) std::count (code.begin(), code.begin() + (long) span.start, '\n') + 1,
                                juce::String::fromUTF8 (collapseBlanks (code.substr (from, span.start - from)).c_str()) });
        }
    }

    return unread;
}

} // namespace vlp::ui::test
