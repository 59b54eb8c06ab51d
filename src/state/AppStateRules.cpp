#include "state/AppState.h"

namespace vlp
{

// Per-program rules: the polling that the timer calls every third tick.
void AppState::pollAppRules() {}

} // namespace vlp
