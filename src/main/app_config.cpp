/*
 * Fills an AppConfig from the build's constants; installs_updates keeps its default of true.
 */
#include "main/app_config.h"

#include "build_config.h"

namespace qz {

AppConfig build_app_config() {
    return AppConfig{APP_VERSION,        CATALOG_BASE_URL,     UPDATE_MANIFEST_URL,
                     SIGNED_STREAM_HOST, SIGNED_STREAM_MARKER, UPDATE_PUBLIC_KEY};
}

}  // namespace qz
