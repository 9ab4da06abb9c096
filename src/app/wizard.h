// The new-world wizard's record: application state, kept here so the world model stays free of it.
#pragma once

#include "base/strings.h"
#include "world/things.h"

// The wizard fills it; the colour choices below read it.
struct NewWorldWizard {
    u32 step;     // furthest step reached (0 to 11)
    u32 viewStep; // step shown, never greater than `step`
    u32 habitation;
    u32 elevation;
    u32 flora;
    Xyz domainCoord;    // domain hex chosen inside the campaign hex
    Xyz adventureCoord; // adventure hex chosen inside the domain hex
    Vec2 townPos;       // yards from the adventure hex's centre
    Vec2 dungeonPos;    // yards from the adventure hex's centre
    u32 climate;
    String townName;
    String dungeonName;
};

// Colour indices of the wizard's map: the hex being chosen takes the value being chosen for it,
// whatever the reference.
u32 chooseDomainHexColor(const NewWorldWizard *wizard, ThingRef ignored);
u32 chooseAdventureHexColor(const NewWorldWizard *wizard, ThingRef ignored);
