#include <gtest/gtest.h>

#include "app/wizard.h"

namespace {

// The hex being chosen shows the value being chosen for it, whatever reference the map asks about.
TEST(WizardColors, TheChosenValueColoursEveryHex) {
    NewWorldWizard wizard = {};
    wizard.habitation = 2;
    wizard.elevation = 3;
    for (ThingRef r : {ThingRef{3, 1}, NULL_THING_REF, ThingRef{77, 2}}) {
        EXPECT_EQ(chooseDomainHexColor(&wizard, r), 2u);
        EXPECT_EQ(chooseAdventureHexColor(&wizard, r), 3u);
    }
}

} // namespace
