#include "app/core_services.h"

#include "app/app_info.h"
#include "app/register_commands.h"

namespace ostrel {

CoreServices::CoreServices(const PlatformFactory& makePlatform)
    : secrets_(QString::fromLatin1(kProductName)),
      platform_(makePlatform(secrets_)), rtuHttp_{httpClient_},
      registry_(CommandContext{rtuHttp_, mqtt_, serial_, bt_, events_}) {
    registerCommands(registry_);
}

} // namespace ostrel
