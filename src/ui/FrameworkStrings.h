#pragma once

#include <span>

namespace vlp::ui
{

/** One text that the framework's own components show (in English, as they write it) with its German form, UTF-8. */
struct FrameworkString
{
    const char* english;
    const char* german;
};

/** The framework's texts of its file chooser, message boxes, colour picker and text menus with their German forms. */
std::span<const FrameworkString> getFrameworkStrings() noexcept;

/** Lets the framework's own dialogs speak German (false) or their own English (true), through its localisation
    mappings. Called by setLanguage. */
void setFrameworkLanguage (bool english);

} // namespace vlp::ui
