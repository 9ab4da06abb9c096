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

// The wizard's steps, in the order they are taken.
enum NewWorldStep : u32 {
    NEW_WORLD_STEP_WORLD_NAME = 0,
    NEW_WORLD_STEP_CLIMATE = 1,
    NEW_WORLD_STEP_DOMAIN_HEX = 2,
    NEW_WORLD_STEP_HABITATION = 3,
    NEW_WORLD_STEP_ADVENTURE_HEX = 4,
    NEW_WORLD_STEP_ELEVATION = 5,
    NEW_WORLD_STEP_FLORA = 6,
    NEW_WORLD_STEP_TOWN_SPOT = 7,
    NEW_WORLD_STEP_TOWN_NAME = 8,
    NEW_WORLD_STEP_DUNGEON_SPOT = 9,
    NEW_WORLD_STEP_DUNGEON_NAME = 10,
    NEW_WORLD_STEP_READY = 11,
    NEW_WORLD_STEP_COUNT
};

// Colour indices of the wizard's map (`context` is the wizard): the hex being chosen takes the
// value being chosen for it, whatever the reference.
u32 chooseDomainHexColor(const void *wizard, ThingRef ignored);
u32 chooseAdventureHexColor(const void *wizard, ThingRef ignored);

// The shown step was completed: moves forward, or back to the furthest step after a step redone.
// Always true.
bool newWorldStepAdvanceViewAndStep(u32 *viewStep, u32 *step);
