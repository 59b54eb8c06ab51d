#include "UiTestSupport.h"
#include "app/AppFixture.h"
#include "ui/MainComponent.h"
#include "ui/Page.h"
#include "ui/Theme.h"
#include "ui/Translation.h"
#include "ui/widgets/Section.h"

namespace vlp::ui
{
namespace
{
    /** What a control shows as text, where it shows it and in how many lines at most; empty for other controls. */
    struct ShownText
    {
        juce::String text;
        juce::Font font;
        float width = 0.0f;
        int maxLines = 0;
    };

    std::optional<ShownText> shownText (juce::Component& c)
    {
        const auto linesIn = [] (int height, const juce::Font& font, int most)
        { return juce::jlimit (1, most, (int) ((float) height / font.getHeight())); };

        if (auto* button = dynamic_cast<juce::TextButton*> (&c))
        {
            const auto font = uiFont (14.0f, true); // as the look-and-feel draws captions: 8 px in, 2 px down, 2 lines
            return ShownText { tr (button->getButtonText()), font, (float) button->getWidth() - 16.0f,
                               linesIn (button->getHeight() - 4, font, 2) };
        }
        if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c))
        {
            const auto font = uiFont (14.0f); // beside the switch, from x 44
            return ShownText { tr (toggle->getButtonText()), font, (float) toggle->getWidth() - 44.0f,
                               linesIn (toggle->getHeight(), font, 2) };
        }
        if (auto* label = dynamic_cast<juce::Label*> (&c))
        {
            // A combo box's own label shows user data (device and program names), cut like any list entry.
            if (dynamic_cast<juce::ComboBox*> (label->getParentComponent()) != nullptr || label->isBeingEdited())
                return std::nullopt;
            const bool editable = label->isEditableOnSingleClick() || label->isEditableOnDoubleClick();
            const auto area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
            return ShownText { editable ? label->getText() : tr (label->getText()), label->getFont(),
                               (float) area.getWidth(), linesIn (area.getHeight(), label->getFont(), 1000) };
        }
        return std::nullopt;
    }

    bool showsOnItsPage (juce::Component& c, juce::Component& page)
    {
        for (auto* p = &c; p != nullptr && p != &page; p = p->getParentComponent())
            if (! p->isVisible())
                return false;
        return true;
    }

    /** True for the parts of a scrolling view (a list's rows, a viewport's content) that the viewport lays out
        beyond its own edge: they are cut by the viewport, never by their parent. */
    bool isScrolledContentOf (juce::Component& parent)
    {
        for (auto* p = &parent; p != nullptr; p = p->getParentComponent())
            if (auto* viewport = dynamic_cast<juce::Viewport*> (p))
                return viewport->getViewedComponent() == &parent || parent.getParentComponent() == viewport;
        return false;
    }

    /** The part of a control the user sees on the page: its bounds in the page's content, cut by every
        scrolling view it lies in. */
    juce::Rectangle<int> seenArea (juce::Component& c, juce::Component& content)
    {
        auto area = content.getLocalArea (&c, c.getLocalBounds());
        for (auto* p = c.getParentComponent(); p != nullptr && p != &content; p = p->getParentComponent())
            if (dynamic_cast<juce::Viewport*> (p) != nullptr)
                area = area.getIntersection (content.getLocalArea (p, p->getLocalBounds()));
        return area;
    }

    /** Every page of the main component laid out at a window size in a language, swept for controls that cut
        their text or reach out of their card. */
    class LayoutSweepTest : public vlp::test::AppFixture
    {
    protected:
        void TearDown() override
        {
            main.reset();
            setLanguage ("de");
            initTheme();
            lookAndFeel.applyColourScheme();
            AppFixture::TearDown();
        }

        /** The faults on one page, one line each. */
        void sweep (Page& page, const juce::String& where, std::vector<std::string>& faults)
        {
            std::vector<juce::Component*> controls;
            std::function<void (juce::Component&)> collect = [&] (juce::Component& parent)
            {
                for (auto* child : parent.getChildren())
                {
                    if (! showsOnItsPage (*child, page))
                        continue;
                    controls.push_back (child);
                    collect (*child);
                }
            };
            collect (page.content);

            std::vector<Section*> cards;
            for (auto* c : controls)
                if (auto* card = dynamic_cast<Section*> (c))
                    cards.push_back (card);

            for (auto* c : controls)
            {
                const auto name = where + " " + c->getName() + " " + juce::String (typeid (*c).name());
                const auto inContent = seenArea (*c, page.content);
                if (inContent.isEmpty())
                    continue; // scrolled out of its view: not seen

                std::vector<ShownText> texts;
                if (auto text = shownText (*c))
                    texts.push_back (*text);
                if (auto* card = dynamic_cast<Section*> (c))
                {
                    // A card paints its title in one line beside the room of its switch, its subtitle in the lines
                    // it says it takes, and none of its children covers them.
                    const auto subtitleLines = card->getSubtitleLines (card->getWidth());
                    texts.push_back ({ tr (card->title), uiFont (16.0f, true), (float) card->getWidth() - 160.0f, 1 });
                    texts.push_back ({ tr (card->subtitle), uiFont (13.0f), (float) card->getWidth() - 32.0f, subtitleLines });
                    const auto subtitleBottom = Section::kSubtitleTop + subtitleLines * Section::kSubtitleLineHeight;
                    for (auto* child : card->getChildren())
                        if (child->isVisible() && child != &card->activeToggle && child->getY() < subtitleBottom)
                            faults.push_back ((name + " \"" + card->title + "\": " + child->getName() + " "
                                               + child->getBounds().toString() + " covers the subtitle's "
                                               + juce::String (subtitleLines) + " lines")
                                                  .toStdString());
                }

                for (const auto& shown : texts)
                {
                    const auto* text = &shown;
                    if (text->text.trim().isEmpty())
                        continue;
                    const auto lines = test::linesNeeded (text->font, text->text.trim(), text->width);
                    if (lines < 0 || lines > text->maxLines)
                        faults.push_back ((name + " \"" + text->text + "\": " + juce::String (text->width, 0)
                                           + " px wide, needs " + juce::String (text->font.getStringWidthFloat (text->text), 0)
                                           + (lines < 0 ? " (a word is cut)" : " in " + juce::String (text->maxLines) + " line(s)"))
                                              .toStdString());
                }

                if (auto* parent = c->getParentComponent(); parent != &page.content && ! isScrolledContentOf (*parent)
                                                            && ! parent->getLocalBounds().contains (c->getBounds()))
                    faults.push_back ((name + " " + c->getBounds().toString() + " reaches out of its parent "
                                       + parent->getLocalBounds().toString())
                                          .toStdString());

                if (dynamic_cast<Section*> (c) != nullptr)
                    continue;
                for (auto* card : cards)
                    if (card != c && card->getBounds().contains (inContent.getCentre())
                        && ! card->getBounds().contains (inContent) && ! c->isParentOf (card))
                        faults.push_back ((name + " " + inContent.toString() + " reaches out of the card \"" + card->title
                                           + "\" " + card->getBounds().toString())
                                              .toStdString());
            }
        }

        std::unique_ptr<MainComponent> main;
    };
} // namespace

TEST_F (LayoutSweepTest, EveryPageShowsEachControlWholeInsideItsCardAtTheSmallestAndTheUsualWindow)
{
    const struct
    {
        int width, height;
    } sizes[] = { { MainComponent::kMinimumWidth, 765 + 57 }, { 1320, 860 }, { 1366, 768 } }; // the smallest window
                            // gives a page 765 px below the header; then a common screen
    state->setUiMode (2); // every page
    std::vector<std::string> faults;

    for (const auto* language : { "de", "en" })
        for (const bool dark : { false, true })
        {
            // A change of language or theme rebuilds the interface, as the application does. The dark palette
            // lays out as the light one: it is only drawn, at the common screen size, for looking at.
            setLanguage (language);
            setTheme (dark, Theme::transparent);
            lookAndFeel.applyColourScheme();
            main = std::make_unique<MainComponent> (*state, *accountManager, *cloudSync, *updateManager);
            main->stopTimer();

            for (const auto size : sizes)
            {
                if (dark && size.width != 1366)
                    continue;

                main->setSize (size.width, size.height);
                for (int i = 0; i < main->getNumPages(); ++i)
                {
                    main->showPage (i);
                    auto* page = main->getPage (i);
                    page->refresh();
                    page->resized();
                    const auto where = juce::String (language) + " " + juce::String (size.width) + "x"
                                       + juce::String (size.height) + " page " + juce::String (i);
                    sweep (*page, where, faults);

                    if (size.width != 1320)
                        test::savePngForInspection (test::render (page->content, Theme::background),
                                                    "sweep-" + juce::String (language) + (dark ? "-dark-" : "-light-")
                                                        + juce::String (size.width) + "-page" + juce::String (i));
                }
            }
            main.reset();
        }

    for (const auto& fault : faults)
        ADD_FAILURE() << fault;
}

} // namespace vlp::ui
