/*
 * Paints the interface's controls in the Theme palette and passes most of their texts through tr()
 * at the moment they are measured or drawn, so the components keep their own wording. Colours
 * reach the screen in two ways: applyColourScheme copies them into the look-and-feel's colour ids,
 * while many drawing methods read Theme directly at each paint. After a change to Theme,
 * applyColourScheme therefore has to run again, or the two disagree. Where a colour may be hard to
 * read, it is checked against the fill beneath it before the text is drawn. Several methods leave
 * the base work to LookAndFeel_V4 and adjust its input or its result.
 */
#include "ui/VelloraLookAndFeel.h"

#include "ui/HintedTypeface.h"
#include "ui/Theme.h"
#include "ui/Translation.h"

namespace vlp::ui
{
namespace
{
    const juce::Colour white { 0xffffffff };
    // Alpha as a byte: 0x59 is 89, and 89 / 255 is about 0.35.
    constexpr juce::uint8 kHighlightAlpha = 0x59;   // 0.35
    constexpr juce::uint8 kDisabledTrackAlpha = 0x80;

    constexpr float kButtonCorner = 6.0f;
    constexpr float kPressedDarker = 0.2f;
    constexpr float kHoverBrighter = 0.12f;
    constexpr float kToggledOutlineBrighter = 0.3f;
    constexpr float kContrastMinimum = 0.45f;       // perceived-brightness gap below which a text colour is replaced
    constexpr float kDarkBackgroundBrightness = 0.6f;
    constexpr float kTextContrastRatio = 4.5f;      // the least a caption needs against its fill

    // The thumb keeps a gap of 2 to the track in both positions: the track runs from x = 2 to 36,
    // the thumb from 4 to 18 when off and from 20 to 34 when on. A change to one of these widths
    // has to be carried into the others.
    constexpr float kSwitchTrackX = 2.0f, kSwitchTrackWidth = 34.0f, kSwitchTrackHeight = 18.0f;
    constexpr float kSwitchThumbDiameter = 14.0f, kSwitchThumbOnX = 20.0f, kSwitchThumbOffX = 4.0f;
    // Leaves 8 pixels between the track's right end at 36 and the text.
    constexpr int kSwitchLabelX = 44;

    constexpr float kRotaryInset = 4.0f, kArcInset = 3.0f, kArcThickness = 3.5f, kBodyInset = 8.0f;
    constexpr float kSliderTrackThickness = 4.0f, kSliderThumbDiameter = 16.0f;

    // The parameter's type matters: juce::Colour::withAlpha also takes a float from 0 to 1, and a
    // juce::uint8 selects the overload that counts from 0 to 255.
    juce::Colour withAlphaByte (juce::Colour colour, juce::uint8 alpha)
    {
        return colour.withAlpha (alpha);
    }

    /** Alpha × k, rounded and limited to 255. */
    juce::Colour multipliedAlpha (juce::Colour colour, float k)
    {
        return colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (colour.getAlpha() * k)));
    }

    // Moved in by half a pixel so that an outline 1 wide, which is centred on its path, fills
    // whole pixels instead of blurring over two. For 100 × 30 the area is (0.5, 0.5, 99, 29), and
    // its stroke covers exactly 0 to 100 and 0 to 30. A size of 0 gives an empty area, not a
    // negative one.
    juce::Rectangle<float> outlineArea (int width, int height)
    {
        return { 0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1) };
    }
} // namespace

VelloraLookAndFeel::VelloraLookAndFeel()
{
    applyColourScheme();
    juce::Typeface::clearTypefaceCache(); // typefaces made before this look-and-feel came are made again through it
}

// Replaces just one face: a bold font whose resolved typeface carries the name uiFont uses. All
// others, and a null result, go back as the base class found them. The size of 10 passed to uiFont
// plays no part, since the name alone is compared.
juce::Typeface::Ptr VelloraLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    auto plain = LookAndFeel_V4::getTypefaceForFont (font);
    if (plain == nullptr || ! font.isBold() || plain->getName() != uiFont (10.0f, true).getTypefaceName())
        return plain;

    // The interface's bold face, from the file the system installs it in.
    for (const auto& folder : { juce::File ("/usr/share/fonts"), juce::File ("/usr/local/share/fonts"),
                                juce::File ("~/.local/share/fonts"), juce::File ("~/.fonts") })
        if (folder.isDirectory())
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "DejaVuSans-Bold.ttf"))
                if (auto hinted = HintedTypeface::create (plain, file))
                    return hinted;
    // Reached when no folder holds the file or no file found could be turned into a hinted face:
    // text is then drawn with the face the base class chose.
    return plain;
}

// Fills the colour ids from the current Theme values. They are copies, so a component that looks
// its colours up by id sees a changed palette only after another call.
void VelloraLookAndFeel::applyColourScheme()
{
    const auto highlightedText = Theme::dark ? white : Theme::text;
    const auto highlight = withAlphaByte (Theme::accent, kHighlightAlpha);

    // Has to come before the tables below: the base class sets its own colours for many ids from
    // the scheme, and would overwrite entries made earlier. The nine colours are told apart by
    // position alone, in the order window, widget and menu background, outline, text, fill,
    // highlighted text, highlighted fill and menu text.
    setColourScheme ({ Theme::background, Theme::controlFill, Theme::card, Theme::border, Theme::text, Theme::accent,
                       highlightedText, highlight, Theme::text });

    // Ids listed here override what the scheme derived. An id that is left out keeps the base
    // class's choice, so a control that shows a colour foreign to the palette usually needs a row
    // here.
    const std::pair<int, juce::Colour> table[] = {
        { juce::ResizableWindow::backgroundColourId, Theme::background },
        { juce::Label::textColourId, Theme::text },
        { juce::TextButton::buttonColourId, Theme::controlFill },
        { juce::TextButton::buttonOnColourId, Theme::accent },
        { juce::TextButton::textColourOffId, Theme::text },
        { juce::TextButton::textColourOnId, white },
        { juce::ComboBox::backgroundColourId, Theme::controlFill },
        { juce::ComboBox::outlineColourId, Theme::border },
        { juce::ComboBox::textColourId, Theme::text },
        { juce::ComboBox::arrowColourId, Theme::textSecondary },
        { juce::PopupMenu::backgroundColourId, Theme::card },
        { juce::PopupMenu::highlightedBackgroundColourId, highlight },
        { juce::Slider::textBoxTextColourId, Theme::text },
        { juce::Slider::textBoxOutlineColourId, Theme::transparent },
        { juce::Slider::textBoxBackgroundColourId, Theme::transparent },
        { juce::Slider::rotarySliderFillColourId, Theme::accent },
        { juce::Slider::trackColourId, Theme::accent },
        { juce::TextEditor::backgroundColourId, Theme::controlFill },
        { juce::TextEditor::outlineColourId, Theme::border },
        { juce::TextEditor::focusedOutlineColourId, Theme::accent },
        { juce::TextEditor::textColourId, Theme::text },
        { juce::ListBox::backgroundColourId, Theme::card },
        { juce::ListBox::outlineColourId, Theme::border },
        { juce::ScrollBar::thumbColourId, Theme::border },
        { juce::ToggleButton::textColourId, Theme::text },
        { juce::TooltipWindow::backgroundColourId, Theme::controlFill },
        { juce::TooltipWindow::textColourId, Theme::text },
        { juce::ProgressBar::backgroundColourId, Theme::controlFill },
        { juce::ProgressBar::foregroundColourId, Theme::accent },
        { juce::AlertWindow::backgroundColourId, Theme::card },
        { juce::AlertWindow::textColourId, Theme::text },
        { juce::AlertWindow::outlineColourId, Theme::border },
    };

    for (const auto& [id, colour] : table)
        setColour (id, colour);

    // A label being edited (a knob's value typed in) shows a text field of the palette, not the framework's colours.
    const std::pair<int, juce::Colour> editing[] = {
        { juce::Label::textWhenEditingColourId, Theme::text },
        { juce::Label::backgroundWhenEditingColourId, Theme::controlFill },
        { juce::Label::outlineWhenEditingColourId, Theme::accent },
        { juce::TextEditor::highlightColourId, highlight },
        { juce::TextEditor::highlightedTextColourId, Theme::text },
        { juce::CaretComponent::caretColourId, Theme::text },
    };

    for (const auto& [id, colour] : editing)
        setColour (id, colour);
}

//==============================================================================
void VelloraLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                        bool isMouseOver, bool)
{
    // The thumb is inset by 3 on both sides across the scrolling direction and keeps its full
    // length along it: a vertical bar 12 wide gets a thumb 6 wide. In a bar 6 wide or less nothing
    // is left, and nothing is drawn.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<int> (x + 3, thumbStartPosition, juce::jmax (0, width - 6), thumbSize)
                           : juce::Rectangle<int> (thumbStartPosition, y + 3, thumbSize, juce::jmax (0, height - 6));

    if (thumb.isEmpty())
        return;

    // No track is painted, so what lies behind the bar stays visible around the thumb.
    g.setColour (isMouseOver ? Theme::textMuted : Theme::border);
    g.fillRoundedRectangle (thumb.toFloat(), 3.0f);
}

//==============================================================================
void VelloraLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                               const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    const auto area = outlineArea (button.getWidth(), button.getHeight());
    // The toggle state picks the base colour, then at most one of the three states below alters
    // it. Disabled wins over pressed and pressed over hovered, so a disabled button does not react
    // to the mouse.
    const bool on = button.getToggleState();

    auto fill = on ? button.findColour (juce::TextButton::buttonOnColourId) : backgroundColour;

    if (! button.isEnabled())
        fill = multipliedAlpha (fill, 0.5f);
    else if (down)
        fill = fill.darker (kPressedDarker);
    else if (highlighted)
        fill = fill.brighter (kHoverBrighter);

    g.setColour (fill);
    g.fillRoundedRectangle (area, kButtonCorner);

    // Derived from the fill after its state was applied, so the outline of a switched-on button
    // darkens, brightens or fades along with it.
    g.setColour (on ? fill.brighter (kToggledOutlineBrighter) : Theme::border);
    g.drawRoundedRectangle (area, kButtonCorner, 1.0f);
}

juce::Font VelloraLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return uiFont (14.0f, true);
}

// Chooses the caption's colour in three steps: the button's own colour, a coarse check of
// brightness, then a check of contrast. The fill is looked up again from the button's colour ids,
// without the pressed or hovered shade of drawButtonBackground, so the caption does not change
// colour under the mouse.
void VelloraLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    const auto background = button.findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    auto textColour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);

    // A fully transparent button has no fill of its own to measure against and keeps its text
    // colour.
    if (background.getAlpha() != 0)
    {
        const auto backgroundBrightness = background.getPerceivedBrightness();

        // With a fill of brightness 0.5 and a text of 0.8 the gap is 0.3, less than 0.45, so the
        // text is replaced; 0.5 is below 0.6, so it becomes white. At 0.7 the fill would count as
        // light and get the text colour.
        if (std::abs (backgroundBrightness - textColour.getPerceivedBrightness()) < kContrastMinimum)
            textColour = backgroundBrightness < kDarkBackgroundBrightness ? white : Theme::text;

        // The brightness test ignores a translucent fill's alpha: measured against the fill as it shows on a card,
        // a caption that is still hard to read takes white or the text colour where either reads, else black
        // (a mid-bright accent such as the dark palette's reads with neither).
        const auto shown = Theme::card.overlaidWith (background);
        if (contrastRatio (textColour, shown) < kTextContrastRatio)
            textColour = readableOn (shown, { white, Theme::text });
    }

    // Dimmed last, because the steps above may put a new colour in place of the old one and would
    // lose the halved alpha.
    if (! button.isEnabled())
        textColour = multipliedAlpha (textColour, 0.5f);

    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (textColour);

    // Leaves 8 pixels free at each side and 2 above and below. A button 100 wide has 84 for its
    // caption; one 16 wide or less has none, and its text is skipped.
    const juce::Rectangle<int> area (8, 2, juce::jmax (0, button.getWidth() - 16), juce::jmax (0, button.getHeight() - 4));

    if (! area.isEmpty())
        g.drawFittedText (tr (button.getButtonText()), area, juce::Justification::centred, 2);
}

void VelloraLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    // Centres the track, since 9 is half its height of 18: a button 30 high puts it from 6 to 24.
    const float trackTop = (float) button.getHeight() * 0.5f - 9.0f;
    const bool on = button.getToggleState();
    const bool enabled = button.isEnabled();

    juce::Colour track;
    // Tested first, so a disabled switch has the same grey track whether on or off, and the
    // position of its thumb alone tells the two apart.
    if (! enabled)
        track = withAlphaByte (Theme::border, kDisabledTrackAlpha);
    else if (on)
        track = Theme::accent;
    else if (highlighted)
        track = Theme::border.brighter (0.2f);
    else
        track = Theme::border;

    g.setColour (track);
    g.fillRoundedRectangle ({ kSwitchTrackX, trackTop, kSwitchTrackWidth, kSwitchTrackHeight }, kSwitchTrackHeight * 0.5f);

    g.setColour (enabled ? white : withAlphaByte (white, kDisabledTrackAlpha));
    // The 2 added to the top is half of what the track's height of 18 leaves around the thumb's
    // 14.
    g.fillEllipse (on ? kSwitchThumbOnX : kSwitchThumbOffX, trackTop + 2.0f, kSwitchThumbDiameter, kSwitchThumbDiameter);

    const juce::Rectangle<int> labelArea (kSwitchLabelX, 0, juce::jmax (0, button.getWidth() - kSwitchLabelX),
                                          button.getHeight());

    if (labelArea.isEmpty())
        return;

    g.setFont (uiFont (14.0f));
    g.setColour (enabled ? Theme::text : Theme::textMuted);
    g.drawFittedText (tr (button.getButtonText()), labelArea, juce::Justification::centredLeft, 2);
}

//==============================================================================
juce::AlertWindow* VelloraLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                          const juce::String& button1, const juce::String& button2,
                                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                                          int numButtons, juce::Component* associatedComponent)
{
    // Translated before the base class builds the window, so that the window is laid out for the
    // texts the user will read, which may be longer or shorter than the original ones.
    return LookAndFeel_V4::createAlertWindow (tr (title), tr (message), tr (button1), tr (button2), tr (button3),
                                              iconType, numButtons, associatedComponent);
}

// Painted from back to front: frame colour, background, icon, then text. The order matters, since
// each step covers part of the one before.
void VelloraLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                       juce::TextLayout& textLayout)
{
    constexpr float kCorner = 4.0f, kOutline = 2.0f;

    // The box is an opaque window: the corners outside its rounded frame are its own pixels too, painted in the
    // frame's colour, or they would show what the window held before (black on a fresh one).
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.fillAll();
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), kCorner, kOutline);

    // One pixel in from the edge. The frame's stroke is 2 wide and centred on the edge, so its
    // inner half is 1 wide and stays visible around the background. The clip keeps the icon and
    // the text off it as well.
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), kCorner);

    // Stays 0 for an alert without an icon, whose text then starts at the left edge of the
    // background.
    int iconSpaceUsed = 0;
    const auto type = alert.getAlertType();

    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // A solid sign in a palette colour with its character cut out, so that it reads on either palette.
        const juce::Rectangle<float> iconArea ((float) kAlertIconX, (float) kAlertIconY, (float) kAlertIconSize,
                                               (float) kAlertIconSize);
        juce::Path icon;
        juce::Colour colour;
        char character;

        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (iconArea.getCentreX(), iconArea.getY(), iconArea.getRight(), iconArea.getBottom(),
                              iconArea.getX(), iconArea.getBottom());
            icon = icon.createPathWithRoundedCorners (4.0f);
            colour = Theme::warning;
            character = '!';
        }
        else
        {
            // A circle serves both remaining cases: an 'i' for information, and a '?' for whatever
            // other type arrives.
            icon.addEllipse (iconArea);
            colour = type == juce::MessageBoxIconType::InfoIcon ? Theme::accentSecondary : Theme::accent;
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        }

        // A triangle is widest at its base, so the character is centred in the lower 70 % of it.
        // For an icon 40 high that area is 28 high and the font 0.6 of it, 16.8; in a circle of
        // that size the font would be 24.
        const auto glyphArea = type == juce::MessageBoxIconType::WarningIcon
                                   ? iconArea.withTrimmedTop (iconArea.getHeight() * 0.3f)
                                   : iconArea;
        juce::GlyphArrangement glyph;
        glyph.addFittedText (uiFont (glyphArea.getHeight() * 0.6f, true), juce::String::charToString (character),
                             glyphArea.getX(), glyphArea.getY(), glyphArea.getWidth(), glyphArea.getHeight(),
                             juce::Justification::centred, 1);
        // Adds the character's outline to the same path as the sign. With the winding rule
        // switched to even-odd, a point inside both shapes counts as outside, which leaves the
        // character as a hole that shows the box behind it. Under the non-zero rule the hole could
        // be filled in.
        glyph.createPath (icon);
        icon.setUsingNonZeroWinding (false);

        g.setColour (colour);
        g.fillPath (icon);
        iconSpaceUsed = kAlertIconSpace;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // Starts at a fixed 30 from the top, and its height leaves out the button row.
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

//==============================================================================
void VelloraLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                          double progress, const juce::String& textToShow)
{
    // The base class gets an empty text, so it draws the bar alone and the two-coloured text below
    // is not painted over a second one.
    LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, {});

    // A square bar keeps just what the base class draws: splitting the text at a vertical edge
    // makes sense only for a fill that grows from left to right.
    if (textToShow.isEmpty() || width == height)
        return;

    // The text is drawn in two colours: where the fill lies under it in the one that reads best on the fill, beside
    // it in the one that reads best on the track.
    const auto readableOn = [] (juce::Colour fill) { return vlp::ui::readableOn (fill, { white, Theme::text }); };

    // Both colours are first laid over what is beneath them, the track over the card and the fill
    // over the track, because a translucent colour says nothing about contrast until it is
    // blended.
    const auto track = Theme::card.overlaidWith (bar.findColour (juce::ProgressBar::backgroundColourId));
    const auto fill = track.overlaidWith (bar.findColour (juce::ProgressBar::foregroundColourId));
    // A progress outside 0 to 1, as a bar of unknown length reports, counts as no fill, so the
    // whole text takes the track's colour. At 0.25 a bar 200 wide splits at 50: the first part is
    // 0 to 50, the second 50 to 200.
    const int fillWidth = progress >= 0.0 && progress <= 1.0 ? juce::roundToInt (width * progress) : 0;
    const juce::Rectangle<int> area (0, 0, width, height);

    g.setFont (uiFont ((float) height * 0.6f, true));
    for (const auto& [part, colour] : { std::pair { area.withWidth (fillWidth), readableOn (fill) },
                                        std::pair { area.withTrimmedLeft (fillWidth), readableOn (track) } })
    {
        if (part.isEmpty())
            continue;
        // Restores the clip after each part. The two parts do not overlap, so without it the
        // second one would be clipped away by the first.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (part);
        g.setColour (colour);
        // Laid out in the whole bar both times, not in the part, so that the letters fall on the
        // same pixels and one cut by the edge of the fill joins up.
        g.drawText (textToShow, area, juce::Justification::centred, false);
    }
}

//==============================================================================
void VelloraLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser,
                                                     juce::DirectoryContentsDisplayComponent* fileList,
                                                     juce::FilePreviewComponent* preview, juce::ComboBox* currentPathBox,
                                                     juce::TextEditor* filenameBox, juce::Button* goUpButton)
{
    // Runs first, because the code below only shifts the left edge of the field that the base
    // class has placed.
    LookAndFeel_V4::layoutFileBrowserComponent (browser, fileList, preview, currentPathBox, filenameBox, goUpButton);

    // Also keeps the loop from matching wrongly: a label attached to nothing returns null, which
    // would equal a missing field.
    if (filenameBox == nullptr)
        return;

    // The label sits left of the field, as wide as its text or as the room there: the field makes that room.
    for (auto* child : browser.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getAttachedComponent() == filenameBox)
        {
            // Rounded up, with one pixel to spare, so that the text is not shortened by a
            // fraction. A text 70.2 wide with borders of 10 in total needs 71 + 10 + 1 = 82.
            const auto needed = juce::roundToInt (std::ceil (getLabelFont (*label).getStringWidthFloat (label->getText())))
                                + getLabelBorderSize (*label).getLeftAndRight() + 1;
            // The right edge stays put while the left one moves. With the path box at x = 8 and 82
            // needed, the field starts at 90 or further right if it already did. The limit at its
            // right edge lets it shrink to a width of 0 but not below.
            const auto fieldRight = filenameBox->getRight();
            const auto fieldX = juce::jmin (fieldRight, juce::jmax (filenameBox->getX(), currentPathBox != nullptr
                                                                                              ? currentPathBox->getX() + needed
                                                                                              : needed));
            filenameBox->setBounds (filenameBox->getBounds().withLeft (fieldX));
        }
}

//==============================================================================
void VelloraLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColour)
{
    // Has to translate just as getIdealPopupMenuItemSize does, or the menu would be sized for one
    // text and show another.
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, tr (text),
                                       shortcutKeyText, icon, textColour);
}

juce::Font VelloraLookAndFeel::getPopupMenuFont()
{
    return uiFont (14.0f);
}

// Measures the translated text, since that is what drawPopupMenuItem puts on the screen.
void VelloraLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                    int standardMenuItemHeight, int& idealWidth, int& idealHeight)
{
    LookAndFeel_V4::getIdealPopupMenuItemSize (tr (text), isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
}

//==============================================================================
void VelloraLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox& box)
{
    const auto area = outlineArea (width, height);

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (area, kButtonCorner);

    // The argument true counts the focus of a child component as well, so the accent outline also
    // appears while a part inside the box has the focus.
    g.setColour (box.hasKeyboardFocus (true) ? Theme::accent : Theme::border);
    g.drawRoundedRectangle (area, kButtonCorner, 1.0f);

    const auto w = (float) width, midY = (float) height * 0.5f;
    juce::Path arrow;
    // An open angle pointing down, measured from the right edge: in a box 120 wide and 30 high it
    // runs from (98, 13) through its tip at (102, 17.5) to (106, 13).
    arrow.startNewSubPath (w - 22.0f, midY - 2.0f);
    arrow.lineTo (w - 18.0f, midY + 2.5f);
    arrow.lineTo (w - 14.0f, midY - 2.0f);

    g.setColour (Theme::textSecondary);
    g.strokePath (arrow, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font VelloraLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return uiFont (14.0f);
}

void VelloraLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // The prompt ("Kopfhörer wählen ...") is dimmed, but still reads on the box.
    const auto prompt = box.findColour (juce::ComboBox::textColourId).withMultipliedAlpha (0.5f);
    // The half-transparent prompt is blended with the box first, so that the colour tested is the
    // one the eye would see.
    g.setColour (readableText (box.findColour (juce::ComboBox::backgroundColourId).overlaidWith (prompt),
                               box.findColour (juce::ComboBox::backgroundColourId)));

    const auto font = getLabelFont (label);
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    g.setFont (font);
    g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
}

//==============================================================================
void VelloraLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While a label is being edited its text field shows the text; drawing it here too would put
    // two copies on top of each other.
    if (label.isBeingEdited())
        return;

    const auto font = getLabelFont (label);
    // A label in a status colour or the accent reads on the card or page beneath it with every palette and accent.
    auto colour = readableText (label.findColour (juce::Label::textColourId), label.findColour (juce::Label::backgroundColourId));

    if (! label.isEnabled())
        colour = multipliedAlpha (colour, 0.5f);

    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());

    if (textArea.isEmpty())
        return;

    // An editable label holds what the user typed, which must appear unchanged even when it
    // happens to match an entry of the translation table. Other labels hold interface text and are
    // translated.
    const bool editable = label.isEditableOnSingleClick() || label.isEditableOnDoubleClick();
    const auto text = editable ? label.getText() : tr (label.getText());
    // As many whole lines as fit, but at least one: a height of 40 with a font of 16 gives 2, a
    // height of 10 still gives 1. The scale of 1.0 passed below keeps the letters from being
    // squeezed sideways.
    const auto maxLines = juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight()));

    g.setColour (colour);
    g.setFont (font);
    g.drawFittedText (text, textArea, label.getJustificationType(), maxLines, 1.0f);
}

juce::Font VelloraLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

//==============================================================================
void VelloraLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Any style not named here is drawn upright.
    const bool horizontal = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar;
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    const auto half = kSliderTrackThickness * 0.5f;

    const auto track = horizontal ? juce::Rectangle<float> (fx, fy + fh * 0.5f - half, fw, kSliderTrackThickness)
                                  : juce::Rectangle<float> (fx + fw * 0.5f - half, fy, kSliderTrackThickness, fh);

    g.setColour (Theme::border);
    g.fillRoundedRectangle (track, 2.0f);

    const auto trackColour = slider.findColour (juce::Slider::trackColourId);
    g.setColour (slider.isEnabled() ? trackColour : Theme::textMuted);

    // The filled part runs from the low end to the thumb. Horizontally that is the left: with x =
    // 10 and the thumb at 60 it covers 10 to 60. Upright it is the bottom, as y grows downwards:
    // with a height of 100 and the thumb at 30 it covers 30 to 100. A thumb beyond the low end
    // gives a length of 0.
    const auto valueBar = horizontal
                              ? juce::Rectangle<float> (juce::jmin (sliderPos, fx), track.getY(),
                                                        juce::jmax (0.0f, sliderPos - fx), kSliderTrackThickness)
                              : juce::Rectangle<float> (track.getX(), sliderPos, kSliderTrackThickness,
                                                        juce::jmax (0.0f, fy + fh - sliderPos));
    g.fillRoundedRectangle (valueBar, 2.0f);

    const auto centre = horizontal ? juce::Point<float> (sliderPos, track.getCentreY())
                                   : juce::Point<float> (track.getCentreX(), sliderPos);
    // Drawn after the bar, so that it hides the bar's end beneath it.
    const auto thumb = juce::Rectangle<float> (kSliderThumbDiameter, kSliderThumbDiameter).withCentre (centre);

    g.setColour (Theme::text);
    g.fillEllipse (thumb);
    g.setColour (trackColour);
    g.drawEllipse (thumb, 2.0f);
}

// Builds the knob from outside to inside: a grey arc for the range, a coloured arc for the value,
// a round body and a pointer. Angles are in radians, clockwise from the top. For an area of 60 ×
// 60 the radius is 26, the arcs lie at 23 and the body has a radius of 18.
void VelloraLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                           float startAngle, float endAngle, juce::Slider& slider)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (kRotaryInset);
    const auto r = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f;
    const auto arcRadius = r - kArcInset;

    if (arcRadius <= 0.0f)
        return; // too small to draw anything

    const auto centre = bounds.getCentre();
    const auto valueAngle = startAngle + position * (endAngle - startAngle);
    const juce::PathStrokeType stroke (kArcThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (Theme::border);
    g.strokePath (background, stroke);

    // A range that spans zero fills from zero instead of from its start. With -12 to 12 spread
    // evenly, zero lies at half the sweep, so a position of 0.25 colours the part from 0.25 to
    // 0.5. The slider converts zero itself, which keeps the origin right for a skewed range.
    auto originAngle = startAngle;
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        originAngle = startAngle + (endAngle - startAngle) * (float) slider.valueToProportionOfLength (0.0);

    // Sorted, since a value below zero lies before the origin. When both are equal no arc is
    // drawn; the rounded ends of the stroke could otherwise leave a dot.
    const auto from = juce::jmin (originAngle, valueAngle), to = juce::jmax (originAngle, valueAngle);

    if (to > from)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, from, to, true);
        g.setColour (slider.isEnabled() ? slider.findColour (juce::Slider::rotarySliderFillColourId) : Theme::textMuted);
        g.strokePath (value, stroke);
    }

    // What remains for the body inside the arcs. A small knob may have room for the arcs and none
    // for this, and then it ends here without a pointer.
    const auto k = r - kBodyInset;

    if (k <= 0.0f)
        return;

    g.setGradientFill (juce::ColourGradient (Theme::controlFill.brighter (0.15f), centre.x, centre.y - k, Theme::card,
                                             centre.x, centre.y + k, false));
    g.fillEllipse (centre.x - k, centre.y - k, 2.0f * k, 2.0f * k);
    g.setColour (Theme::border.brighter (0.1f));
    g.drawEllipse (centre.x - k, centre.y - k, 2.0f * k, 2.0f * k, 1.0f);

    juce::Path pointer;
    // Built around the origin and pointing straight up, which is angle 0. For a body of radius 18
    // it starts at -15, 3 inside the rim, and is 8.1 long.
    pointer.addRoundedRectangle (-1.5f, 3.0f - k, 3.0f, 0.45f * k, 1.5f);
    // Turned before it is moved: the rotation is about the origin, so the opposite order would
    // swing the pointer around the component's corner.
    pointer.applyTransform (juce::AffineTransform::rotation (valueAngle).translated (centre.x, centre.y));
    g.setColour (slider.isEnabled() ? Theme::text : Theme::textMuted);
    g.fillPath (pointer);
}

// Restyles the label the base class creates, whose own colours come first and are replaced here.
// Colours set on the box itself win over those of the look-and-feel and are read just once, so a
// box made before a palette change keeps the old ones until it is created again.
juce::Label* VelloraLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* box = LookAndFeel_V4::createSliderTextBox (slider);
    box->setFont (uiFont (13.0f));
    box->setColour (juce::Label::textColourId, Theme::textSecondary);
    box->setColour (juce::Label::outlineColourId, Theme::transparent);
    box->setColour (juce::Label::backgroundColourId, Theme::transparent);

    // The framework gives the box's text field the slider's text-box colours, which would make it opaque black.
    box->setColour (juce::TextEditor::textColourId, Theme::text);
    box->setColour (juce::TextEditor::backgroundColourId, Theme::controlFill);
    box->setColour (juce::TextEditor::outlineColourId, Theme::border);
    box->setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent);
    // Taken from this look-and-feel, where applyColourScheme stored the accent with its reduced
    // alpha, so that selected text looks the same here as in other fields.
    box->setColour (juce::TextEditor::highlightColourId, findColour (juce::TextEditor::highlightColourId));
    box->setColour (juce::Label::textWhenEditingColourId, Theme::text);
    box->setColour (juce::Label::backgroundWhenEditingColourId, Theme::controlFill);
    box->setColour (juce::Label::outlineWhenEditingColourId, Theme::accent);
    return box;
}

//==============================================================================
juce::Rectangle<int> VelloraLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    // Measures the translated tip, so that the bounds fit the text drawTooltip paints; the two
    // have to translate alike.
    return LookAndFeel_V4::getTooltipBounds (tr (tipText), screenPos, parentArea);
}

void VelloraLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    LookAndFeel_V4::drawTooltip (g, tr (text), width, height);
}

namespace
{
    /** The framework's caret, with a timer that sleeps while the editor has no keyboard focus (the editor places
        the caret again when it gains the focus, which starts it). */
    class FocusedCaret final : public juce::CaretComponent
    {
    public:
        // Keeps its own pointer to the editor for shouldBlink. The pointer does not own the editor
        // and may be null.
        explicit FocusedCaret (juce::Component* keyFocusOwner) : juce::CaretComponent (keyFocusOwner), owner (keyFocusOwner) {}

        void setCaretPosition (const juce::Rectangle<int>& characterArea) override
        {
            // The base class starts its timer here, so the check has to follow it: stopping the
            // timer beforehand would have no effect.
            juce::CaretComponent::setCaretPosition (characterArea);
            if (! shouldBlink())
                blinkTimer().stopTimer();
        }

    private:
        // Without an owner the caret blinks all the time. With one, the owner itself must hold the
        // focus, not one of its children, and no other modal component may be blocking it.
        bool shouldBlink() const
        {
            return owner == nullptr
                   || (owner->hasKeyboardFocus (false) && ! owner->isCurrentlyBlockedByAnotherModalComponent());
        }

        void timerCallback() override
        {
            // Each tick flips the visibility, which makes the blink. The first tick after the
            // focus is gone hides the caret, whichever half of the blink it was in, and stops the
            // timer, so no further ticks come until setCaretPosition starts it again.
            if (shouldBlink())
            {
                setVisible (! isVisible());
                return;
            }
            setVisible (false);
            blinkTimer().stopTimer();
        }

        // The framework's blink timer is a private base: only a cast of this form reaches it.
        juce::Timer& blinkTimer() { return (juce::Timer&) *this; }

        juce::Component* owner;
    };
} // namespace

// The caller takes ownership of the returned caret.
juce::CaretComponent* VelloraLookAndFeel::createCaretComponent (juce::Component* keyFocusOwner)
{
    return new FocusedCaret (keyFocusOwner);
}

} // namespace vlp::ui
