#include "CloudSync.h"

namespace vlp::account
{

CloudSync::CloudSync (AccountManager& manager, AppState& state) : accountManager (manager), appState (state) {}

CloudSync::~CloudSync() = default;

} // namespace vlp::account
