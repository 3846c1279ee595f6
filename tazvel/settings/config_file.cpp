#include "tazvel/settings/config_file.h"

namespace tazvel {

// The configuration file arrives with its own change.
void loadSettings() {}
void saveConfig() {}

}  // namespace tazvel
