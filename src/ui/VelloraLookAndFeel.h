#pragma once

#include "ui/Dialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vlp::ui
{

/** The application's flat, rounded look: every framework colour comes from the palette, the framework's texts use
    uiFont, and every text the framework draws on its own (captions, labels, menu items, tooltips, alert windows)
    is passed through tr. One instance, installed as the default look-and-feel; message thread only. */
class VelloraLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VelloraLookAndFeel();

    /** Copies the current palette into the framework's colour scheme and colour table; call after setTheme. */
    void applyColourScheme();

    /** The framework's typeface of a font; the bold interface face drawn hinted at small sizes, so that small bold
        captions read cleanly (see HintedTypeface). */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    // juce::ScrollBar::LookAndFeelMethods
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

    // juce::Button::LookAndFeelMethods
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    // juce::AlertWindow::LookAndFeelMethods
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    /** Where a message box draws its icon: whole, inside the box, left of the text. */
    static constexpr int kAlertIconX = 16, kAlertIconY = 26, kAlertIconSize = 48;
    static constexpr int kAlertIconSpace = 80; // px left of the text, as the framework lays the text out

    // juce::ProgressBar::LookAndFeelMethods
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

    // juce::FileBrowserComponent::LookAndFeelMethods
    /** The framework's layout, with the file name field moved right by as much as its label ("Datei:", "file:")
        needs in the active language: the framework leaves 20 px, which shows "D...". */
    void layoutFileBrowserComponent (juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                     juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                     juce::TextEditor* filenameBox, juce::Button* goUpButton) override;

    // juce::PopupMenu::LookAndFeelMethods
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    // juce::ComboBox::LookAndFeelMethods
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    // juce::Label::LookAndFeelMethods
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    // juce::Slider::LookAndFeelMethods
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    /** The text cursor blinks only while its editor has the keyboard focus: the framework's own keeps its timer
        running for every editor that ever showed a cursor, focused or not, even while the window is minimised. */
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;

    // juce::TooltipWindow::LookAndFeelMethods
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    DialogFieldFocus dialogFieldFocus; // the text field of a message box takes the keyboard focus

    JUCE_DECLARE_NON_COPYABLE (VelloraLookAndFeel)
};

} // namespace vlp::ui
