#pragma once

#include <span>

namespace vlp::ui
{

/** One text that the framework's own components show (in English, as they write it) with its German form, UTF-8,
    and where the framework's own English reads poorly, the program's English form of it. */
struct FrameworkString
{
    const char* english;
    const char* german;
    const char* ownEnglish = nullptr; // nullptr: the framework's English as it is
};

/** The framework's texts of its file chooser, message boxes, colour picker and text menus with their German forms. */
std::span<const FrameworkString> getFrameworkStrings() noexcept;

/** Lets the framework's own dialogs speak German (false) or English (true: their own, with the program's forms
    where it has one), through its localisation mappings. Called by setLanguage. */
void setFrameworkLanguage (bool english);

} // namespace vlp::ui
