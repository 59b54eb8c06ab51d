#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <string>
#include <vector>

namespace vlp::ui::test
{

/** A string literal of the interface code that reaches the screen as German text. */
struct InterfaceText
{
    juce::String text;
    int line = 0;
    juce::String where; // the call or "return" that takes it
};

/** Finds the German literals a C++ source passes to tr, to the widgets' captions and titles, to labels, buttons,
    tooltips, combo and menu items and message boxes, to the update manager's states, assigns to a status or error
    text, or returns (as an error text). A literal that is only part of
    a text built with "+" is not a whole text and is skipped. */
std::vector<InterfaceText> findInterfaceTexts (const juce::String& source);

/** A string literal with bytes beyond ASCII that reaches a juce::String without being read as UTF-8. */
struct UnreadLiteral
{
    int line = 0;
    juce::String context; // the code just before it
};

/** Names of the functions a source defines that take one `const char*` and read it as UTF-8 (utf8, de, text). */
std::vector<std::string> findUtf8Readers (const juce::String& source);

/** Names of the functions a source declares whose text parameters are byte strings (std::string, const char*)
    and none a juce::String. */
std::vector<std::string> findByteTextFunctions (const juce::String& source);

/** The non-ASCII literals of a source that are not read as UTF-8. A literal passes when it is an argument of
    juce::String::fromUTF8, juce::CharPointer_UTF8 or one of the given readers, an argument of one of the given
    byte-text functions or of a C output call, a row of a data table (an aggregate initialiser), the value of a
    byte-string constant or variable, returned from a function that returns a std::string, or written only with
    escapes (deliberate bytes, such as a byte order mark). */
std::vector<UnreadLiteral> findUnreadUtf8Literals (const juce::String& source, const std::set<std::string>& readers,
                                                   const std::set<std::string>& byteTextFunctions);

} // namespace vlp::ui::test
