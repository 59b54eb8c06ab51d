#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace vlp::ui
{

/** A titled card with an optional "Aktiv" switch; its items flow in rows that wrap at the card's width.
    The items belong to the page. Message thread only. */
class Section : public juce::Component
{
public:
    Section (const juce::String& title, const juce::String& subtitle, bool withToggle);

    /** Appends an item of the given width, makes it visible and adds it as a child. */
    void addItem (juce::Component* component, int width);

    /** The area below the header rows, where items are placed. */
    juce::Rectangle<int> getContentBounds() const;

    /** The height a page should give the section at the given width. */
    int getPreferredHeight (int width) const;

    /** The lines the subtitle takes at the given width: two, or more where a narrow card needs them; the rows
        below move down by the lines added. */
    int getSubtitleLines (int width) const;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ToggleButton activeToggle;
    juce::String title, subtitle;
    bool hasToggle = false;
    std::vector<std::pair<juce::Component*, int>> items;

    juce::Component* fullWidthComponent = nullptr; // not owned
    juce::Component* sideComponent = nullptr;      // not owned
    int fullWidthHeight = 0;                       // px
    int sideWidth = 0;                             // px

    static constexpr int kPadding = 16;
    static constexpr int kTitleRowHeight = 40;
    static constexpr int kSubtitleRowHeight = 38;
    static constexpr int kSubtitleTop = 36, kSubtitleLineHeight = 13; // px; the subtitle's font is as high as a line
    static constexpr int kBottomReserve = 12;
    static constexpr int kRowPitch = 100;
    static constexpr int kItemHeight = 94;
    static constexpr int kItemGap = 8;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Section)
};

} // namespace vlp::ui
