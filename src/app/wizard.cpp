/*
 * Colour choices for the wizard's map: each returns the wizard's current pick, whatever the
 * reference.
 */
#include "app/wizard.h"

u32 chooseDomainHexColor(const void *wizard, ThingRef) {
    return ((const NewWorldWizard *)wizard)->habitation;
}
u32 chooseAdventureHexColor(const void *wizard, ThingRef) {
    return ((const NewWorldWizard *)wizard)->elevation;
}
