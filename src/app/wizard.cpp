#include "app/wizard.h"

u32 chooseDomainHexColor(const NewWorldWizard *wizard, ThingRef) {
    return wizard->habitation;
}
u32 chooseAdventureHexColor(const NewWorldWizard *wizard, ThingRef) {
    return wizard->elevation;
}
