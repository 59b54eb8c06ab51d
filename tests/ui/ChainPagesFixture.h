#pragma once

#include "UiTestSupport.h"
#include "state/AppStateFixture.h"
#include "support/MessagePump.h"

#include "ui/Page.h"
#include "ui/widgets/Knob.h"
#include "ui/widgets/LabeledControl.h"
#include "ui/widgets/Section.h"

#include <set>

namespace vlp::ui::test
{

/** The application state on a scripted microphone and cable, the look-and-feel in the light palette and German, for
    the equaliser, dynamics, noise-and-tone and signal-chain pages. */
class ChainPagesFixture : public vlp::test::AppStateFixture
{
protected:
    void SetUp() override
    {
        interfaceSetup = std::make_unique<ScopedInterfaceSetup>();
        auto& script = addType ("Test");
        microphone = &addDevice (script, "Test Mic", true);
        addDevice (script, "CABLE Input (Test)", false);
        createEngine();
        createState();
    }

    void TearDown() override
    {
        vlp::test::dispatchPendingMessages();
        state.reset();
        interfaceSetup.reset();
    }

    /** A page of the given type at the main window's first page size: content 1320 px wide. */
    template <typename PageType>
    std::unique_ptr<PageType> makePage()
    {
        auto page = std::make_unique<PageType> (*state);
        page->setSize (1320 + Page::kScrollBarThickness, 860);
        return page;
    }

    /** Keys whose values differ between two records. */
    static std::set<std::string> changedKeys (const FieldMap& before, const FieldMap& after)
    {
        std::set<std::string> keys;
        for (const auto& [key, value] : after)
            if (before.at (key) != value)
                keys.insert (key);
        return keys;
    }

    /** Clears the preset's modified mark without changing a parameter. */
    void clearModified() { state->applyPresetParams (state->getParams(), "Test"); }

    std::unique_ptr<ScopedInterfaceSetup> interfaceSetup;
    vlp::test::DeviceScript::Device* microphone = nullptr;
};

} // namespace vlp::ui::test
