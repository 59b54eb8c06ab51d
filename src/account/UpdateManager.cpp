#include "UpdateManager.h"

namespace vlp::account
{

UpdateManager::UpdateManager (AccountManager& manager) : accountManager (manager) {}

UpdateManager::~UpdateManager() = default;

} // namespace vlp::account
